/*
 * Gives motion search a set of planes to read for one reference: the reconstruction itself, or a
 * weighted copy of it. init points the planes at the reconstruction and redirects those that carry
 * a weight to buffers owned by the object, without filling them. applyWeight fills them in bands
 * as rows of the reference become available, with one progress counter per slice. A plane that
 * still points at the reconstruction is the sign that it has no weight, so init has to run before
 * applyWeight for each frame.
 */
#include "zorv/encoder/reference.h"

#include <cstring>

#include "zorv/common/common.h"
#include "zorv/common/picyuv.h"
#include "zorv/common/primitives.h"
#include "zorv/zorv.h"

namespace zorv {

MotionReference::MotionReference()
    : weightedPlaneBuffer(), numWeightedPlanes(0), sliceWeightedRows(nullptr), ctuSize(0)
{}

MotionReference::~MotionReference()
{
    zorv_free(sliceWeightedRows);
    for (int c = 0; c < 3; c++)
        zorv_free(weightedPlaneBuffer[c]);
}

int MotionReference::init(PicYuv* recPic, WeightParam* weights, const zorv_param& param)
{
    reconPic = recPic;
    lumaStride = recPic->stride;
    chromaStride = recPic->strideC;
    numWeightedPlanes = param.subme > 2 ? 3 : 1;
    ctuSize = param.ctu;

    zorv_free(sliceWeightedRows);
    const uint32_t slices = param.slices ? param.slices : 1;
    sliceWeightedRows = (int32_t*)zorv_malloc(slices * (uint32_t)sizeof(int32_t));
    if (sliceWeightedRows)
        memset(sliceWeightedRows, 0, slices * sizeof(int32_t));

    for (int c = 0; c < 3; c++)
        fpelPlane[c] = recPic->planeOrigin[c];
    isWeighted = false;

    if (!weights)
        return 0;
    // The test waits until here because an unweighted reference does not need the counters:
    // applyWeight is called only when isWeighted.
    if (!sliceWeightedRows)
        return -1;

    const uint32_t rows = (recPic->height + ctuSize - 1) / ctuSize;
    const bool monochrome = param.inputCsp == Chroma400 || recPic->csp == Chroma400;
    // In monochrome the chroma planes stay on the reconstruction, and applyWeight skips them for
    // that reason.
    const int planes = monochrome ? 1 : numWeightedPlanes;
    for (int c = 0; c < planes; c++)
    {
        if (!weights[c].present)
            continue;
        const uint32_t marginX = c ? recPic->chromaMarginX : recPic->lumaMarginX;
        const uint32_t marginY = c ? recPic->chromaMarginY : recPic->lumaMarginY;
        const uint32_t stride = (uint32_t)(c ? recPic->strideC : recPic->stride);
        const uint32_t ctuHeight = c ? ctuSize >> recPic->chromaShiftV : ctuSize;
        if (!weightedPlaneBuffer[c])
        {
            // The buffer is kept for later frames and its size is not compared again, so pictures
            // bound afterwards must have the same geometry. Its height is whole CTU rows plus both
            // margins.
            weightedPlaneBuffer[c] = (pixel*)zorv_malloc((ctuHeight * rows + 2 * marginY) * stride);
            if (!weightedPlaneBuffer[c])
            {
                // Nothing weighted rather than planes that are never filled.
                for (int k = 0; k < 3; k++)
                    fpelPlane[k] = recPic->planeOrigin[k];
                return -1;
            }
        }
        fpelPlane[c] = weightedPlaneBuffer[c] + marginY * stride + marginX;
        const int32_t shift = (int32_t)weights[c].log2WeightDenom;
        planeWeight[c].weight = weights[c].weight;
        planeWeight[c].offset = weights[c].offset;
        planeWeight[c].shift = shift;
        planeWeight[c].round = shift ? 1 << (shift - 1) : 0;
    }
    isWeighted = true;
    return 0;
}

void MotionReference::applyWeight(uint32_t finishedRows, uint32_t numRows, uint32_t sliceLastRow, uint32_t sliceId)
{
    const uint32_t done = (uint32_t)sliceWeightedRows[sliceId];
    const uint32_t target = finishedRows < sliceLastRow ? finishedRows : sliceLastRow;

    // Rows before the target are weighted; at the end of the slice (or of
    // the picture) the target row too, as nothing later weights it for this
    // slice.
    const bool lastRow = target == numRows - 1;
    const bool sliceEnd = lastRow || target == sliceLastRow;
    if (done >= (sliceEnd ? target + 1 : target))
        return;
    const uint32_t picHeight = reconPic->height;
    // Example with height 300, CTU size 64 and 5 rows in one slice: a call with 2 finished rows
    // weights 128 lines and stores 2; a call with 4 weights 2 * 64 + 300 % 64 = 172 lines and
    // stores 5.
    uint32_t height = (target - done) * ctuSize;
    if (sliceEnd)
        height += lastRow && picHeight % ctuSize ? picHeight % ctuSize : ctuSize;

    for (int c = 0; c < numWeightedPlanes; c++)
    {
        if (fpelPlane[c] == reconPic->planeOrigin[c])
            continue;
        const uint32_t hShift = c ? reconPic->chromaShiftH : 0;
        const uint32_t vShift = c ? reconPic->chromaShiftV : 0;
        const intptr_t stride = c ? reconPic->strideC : reconPic->stride;
        const int marginX = (int)(c ? reconPic->chromaMarginX : reconPic->lumaMarginX);
        const int marginY = (int)(c ? reconPic->chromaMarginY : reconPic->lumaMarginY);
        const int width = (int)(reconPic->width >> hShift);
        const int bandHeight = (int)(height >> vShift);
        const intptr_t bandOffset = (intptr_t)(done * (ctuSize >> vShift)) * stride;

        const pixel* src = reconPic->planeOrigin[c] + bandOffset;
        pixel* dst = fpelPlane[c] + bandOffset;
        // Rounding term and shift are raised by the same 6 bits and must change together: shift 6
        // with round 32 becomes 12 with 2048, still one half. The width is rounded up to a
        // multiple of 16, so this has to precede the border extension.
        primitives.weight_pp(src, dst, (int)stride, (width + 15) & ~15, bandHeight, planeWeight[c].weight,
                             planeWeight[c].round << 6, planeWeight[c].shift + 6, planeWeight[c].offset);
        primitives.extendCURowColBorder(dst, (int)stride, width, bandHeight, marginX);

        if (!done)
        {
            // Copying from the start of the left margin fills the corners too, which is why the
            // sides are extended first.
            const pixel* first = fpelPlane[c] - marginX;
            for (int y = 1; y <= marginY; y++)
                memcpy((pixel*)first - y * stride, first, (size_t)stride);
        }
        if (lastRow)
        {
            const pixel* last = fpelPlane[c] + (intptr_t)((picHeight - 1) >> vShift) * stride - marginX;
            for (int y = 1; y <= marginY; y++)
                memcpy((pixel*)last + y * stride, last, (size_t)stride);
        }
    }
    sliceWeightedRows[sliceId] = (int32_t)(sliceEnd ? target + 1 : target);
}

} // namespace zorv
