// Border extension and measurements of the frame filter's post-row work.
#include "zorv/encoder/framefilter.h"

#include <cstring>

#include "zorv/common/x86/cpuhelpers.h"
#include "zorv/common/picyuv.h"

namespace zorv {

void extendCtuBorder(PicYuv& pic, uint32_t row, uint32_t col, uint32_t numRows, uint32_t numCols, uint32_t rowHeight,
                     uint32_t ctuSize)
{
    const bool first = col == 0, last = col == numCols - 1;
    const bool top = row == 0, bottom = row == numRows - 1;
    if (!first && !last && !top && !bottom)
        return;

    const uint32_t planes = pic.strideC ? 3 : 1;
    for (uint32_t plane = 0; plane < planes; plane++)
    {
        const uint32_t shiftH = plane ? pic.chromaShiftH : 0;
        const uint32_t shiftV = plane ? pic.chromaShiftV : 0;
        const intptr_t stride = plane ? pic.strideC : pic.stride;
        const int marginX = (int)(plane ? pic.chromaMarginX : pic.lumaMarginX);
        const uint32_t marginY = plane ? pic.chromaMarginY : pic.lumaMarginY;
        const uint32_t width = pic.width >> shiftH;
        const uint32_t ctuW = ctuSize >> shiftH;
        const uint32_t ctuH = ctuSize >> shiftV;
        const uint32_t height = rowHeight >> shiftV;
        pixel* rowStart = pic.planeOrigin[plane] + (intptr_t)row * ctuH * stride;

        if (first || last)
            primitives.extendCURowColBorder(rowStart, (int)stride, (int)width, (int)height, marginX);

        if (!top && !bottom)
            continue;
        intptr_t x = (intptr_t)col * ctuW;
        intptr_t copyWidth = last ? (intptr_t)width - x : (intptr_t)ctuW;
        if (first)
        {
            x -= marginX;
            copyWidth += marginX;
        }
        if (last)
            copyWidth += marginX;
        if (top)
        {
            const pixel* src = rowStart + x;
            for (uint32_t y = 1; y <= marginY; y++)
                memcpy(rowStart + x - (intptr_t)y * stride, src, (size_t)copyWidth * sizeof(pixel));
        }
        if (bottom)
        {
            pixel* src = rowStart + (intptr_t)(height - 1) * stride + x;
            for (uint32_t y = 1; y <= marginY; y++)
                memcpy(src + (intptr_t)y * stride, src, (size_t)copyWidth * sizeof(pixel));
        }
    }
}

const uint8_t meIntegralBoxes[ME_INTEGRAL_PLANES][2] = {
    { 32, 32 }, { 32, 24 }, { 32, 8 }, { 24, 32 }, { 16, 16 }, { 16, 12 },
    { 16, 4 },  { 12, 16 }, { 8, 32 }, { 8, 8 },   { 4, 16 },  { 4, 4 },
};

namespace {

// Index of a box side in the integral kernel tables (4, 8, 12, 16, 24, 32).
int integralKernel(int side)
{
    return side <= 16 ? side / 4 - 1 : side == 24 ? 4 : 5;
}

} // namespace

void computeMEIntegral(uint32_t* const planes[ME_INTEGRAL_PLANES], const pixel* recon, intptr_t stride, uint32_t row,
                       uint32_t numRows, uint32_t ctuSize, int interlace)
{
    const intptr_t padX = ctuSize + 32, padY = ctuSize + 16;
    const bool lastRow = row == numRows - 1;
    intptr_t startLine = (intptr_t)(row * ctuSize);
    if (interlace)
        startLine /= 2;
    const intptr_t endLine = lastRow ? (intptr_t)(ctuSize * (numRows + interlace)) + padY - 1
                                     : (intptr_t)(ctuSize * (row + interlace + 1));
    if (row == 0)
    {
        for (int i = 0; i < ME_INTEGRAL_PLANES; i++)
        {
            uint32_t* line = planes[i] - padY * stride - padX;
            for (intptr_t x = 0; x < stride; x++)
                line[x] = 0;
        }
        startLine = -padY;
    }

    for (intptr_t y = startLine; y < endLine; y++)
    {
        const pixel* pix = recon + y * stride - padX;
        for (int i = 0; i < ME_INTEGRAL_PLANES; i++)
        {
            const int w = meIntegralBoxes[i][0], h = meIntegralBoxes[i][1];
            uint32_t* sum = planes[i] + (y + 1) * stride - padX;
            primitives.integral_inith[integralKernel(w)](sum, pix, (int)stride);
            if (y >= h - padY)
                primitives.integral_initv[integralKernel(h)](sum - h * stride, (int)stride);
        }
    }
}

void ssimRow(const pixel* fenc, const pixel* rec, intptr_t stride, uint32_t width, uint32_t height, uint32_t row,
             uint32_t numRows, uint32_t ctuSize, int32_t* scratch, double& ssim, uint32_t& count)
{
    const bool lastRow = row == numRows - 1;
    const uint32_t y0 = row ? row * ctuSize - 4 : 0;
    const uint32_t end = lastRow ? (row + 1) * ctuSize : (row + 1) * ctuSize - 4;
    const uint32_t y1 = end < height ? end : height;
    const uint32_t start = row ? y0 - 6 : y0 + 2;
    if (width < 2 || y1 <= start)
        return;
    const int w = (int)((width - 2) / 4);
    const int h = (int)((y1 - start) / 4);
    if (w < 2 || h < 2)
        return;

    const intptr_t origin = (intptr_t)start * stride + 2;
    const pixel* pix1 = fenc + origin;
    const pixel* pix2 = rec + origin;
    int32_t (*sum0)[4] = (int32_t(*)[4])scratch;
    int32_t (*sum1)[4] = sum0 + (width / 4 + 3);
    const int s = (int)stride;

    zorv_cpu_emms();
    double total = 0;
    int z = 0;
    for (int y = 1; y < h; y++)
    {
        for (; z <= y; z++)
        {
            int32_t (*swap)[4] = sum0;
            sum0 = sum1;
            sum1 = swap;
            for (int x = 0; x < w; x += 2)
                primitives.ssim_4x4x2_core(pix1 + 4 * (x + z * s), s, pix2 + 4 * (x + z * s), s, &sum0[x]);
        }
        for (int x = 0; x < w - 1; x += 4)
            total += primitives.ssim_end_4(sum0 + x, sum1 + x, w - 1 - x < 4 ? w - 1 - x : 4);
    }
    ssim += total;
    count += (uint32_t)((h - 1) * (w - 1));
}

uint64_t computeSSD(const pixel* fenc, const pixel* rec, intptr_t stride, uint32_t width, uint32_t height)
{
    uint64_t ssd = 0;
    if ((width | height) & 3)
    {
        for (uint32_t y = 0; y < height; y++, fenc += stride, rec += stride)
        {
            for (uint32_t x = 0; x < width; x++)
            {
                int diff = (int)fenc[x] - (int)rec[x];
                ssd += (uint64_t)(diff * diff);
            }
        }
        return ssd;
    }

    const int s = (int)stride;
    uint32_t y = 0;
    for (int bandSize = Square64x64; bandSize >= Square4x4; bandSize--)
    {
        const uint32_t bandHeight = 4u << bandSize;
        for (; y + bandHeight <= height; y += bandHeight)
        {
            uint32_t x = 0;
            for (int size = bandSize; size >= Square4x4; size--)
            {
                if (size == Square64x64 && (stride & 31))
                    continue;
                if (size == Square32x32 && (stride & 15))
                    continue;
                const uint32_t side = 4u << size;
                for (; x + side <= width; x += side)
                {
                    for (uint32_t dy = 0; dy < bandHeight; dy += side)
                    {
                        const intptr_t at = (intptr_t)(y + dy) * stride + x;
                        ssd += primitives.block[size].sse_pp(fenc + at, s, rec + at, s);
                    }
                }
            }
        }
    }
    return ssd;
}

} // namespace zorv
