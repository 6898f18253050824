#include "zorv/common/picyuv.h"

#include <cstring>

#include "zorv/common/partitiontables.h"
#include "zorv/common/slice.h"
#include "zorv/zorv.h"

namespace zorv {

void* picAlloc(uint32_t bytes, bool zero)
{
    void* p = zorv_malloc(bytes);
    if (!p)
        general_log(NULL, "zorv", ZORV_LOG_ERROR, "malloc of size %d failed\n", (int)bytes);
    else if (zero)
        memset(p, 0, bytes);
    return p;
}

namespace {

inline uint32_t roundUp16(uint32_t v) { return (v + 15) & ~15u; }

// One plane of the caller's picture into 8-bit samples. Deeper or shallower
// samples are scaled to 8 bits after being limited to their declared depth, so
// a stray value above the depth saturates instead of wrapping.
void importPlane(pixel* dst, int dstStride, const void* src, int srcStrideBytes, int w, int h, int depth)
{
    if (depth == 8)
    {
        const uint8_t* s = static_cast<const uint8_t*>(src);
        for (int y = 0; y < h; y++, s += srcStrideBytes, dst += dstStride)
            memcpy(dst, s, w);
        return;
    }

    const uint16_t* s = static_cast<const uint16_t*>(src);
    const int srcStride = srcStrideBytes / 2;
    const uint32_t maxVal = (1u << depth) - 1;
    if (depth > 8)
    {
        const int shift = depth - 8;
        for (int y = 0; y < h; y++, s += srcStride, dst += dstStride)
            for (int x = 0; x < w; x++)
            {
                uint32_t v = s[x];
                dst[x] = (pixel)((v < maxVal ? v : maxVal) >> shift);
            }
    }
    else
    {
        const int shift = 8 - depth;
        for (int y = 0; y < h; y++, s += srcStride, dst += dstStride)
            for (int x = 0; x < w; x++)
            {
                uint32_t v = s[x];
                dst[x] = (pixel)((v < maxVal ? v : maxVal) << shift);
            }
    }
}

void planeLevels(const pixel* p, int stride, int w, int h, uint8_t& maxLevel, uint8_t& minLevel, double& avgLevel)
{
    // Whole runs of 16 samples go through 16 independent lanes of maximum,
    // minimum and sum, which the compiler keeps in vector registers; the
    // lane sums move to the 64-bit total once per row, so they cannot
    // overflow at any picture width.
    enum { Lanes = 16 };
    uint8_t maxLane[Lanes], minLane[Lanes];
    uint32_t sumLane[Lanes];
    for (int k = 0; k < Lanes; k++)
    {
        maxLane[k] = 0;
        minLane[k] = 255;
    }
    uint8_t maxV = 0, minV = 255;
    uint64_t sum = 0;
    const int runEnd = w & ~(Lanes - 1);
    for (int y = 0; y < h; y++, p += stride)
    {
        for (int k = 0; k < Lanes; k++)
            sumLane[k] = 0;
        for (int x = 0; x < runEnd; x += Lanes)
            for (int k = 0; k < Lanes; k++)
            {
                const uint8_t v = p[x + k];
                maxLane[k] = v > maxLane[k] ? v : maxLane[k];
                minLane[k] = v < minLane[k] ? v : minLane[k];
                sumLane[k] += v;
            }
        for (int k = 0; k < Lanes; k++)
            sum += sumLane[k];
        for (int x = runEnd; x < w; x++)
        {
            const uint8_t v = p[x];
            maxV = v > maxV ? v : maxV;
            minV = v < minV ? v : minV;
            sum += v;
        }
    }
    for (int k = 0; k < Lanes; k++)
    {
        maxV = maxLane[k] > maxV ? maxLane[k] : maxV;
        minV = minLane[k] < minV ? minLane[k] : minV;
    }
    maxLevel = maxV;
    minLevel = minV;
    avgLevel = (double)sum / ((double)w * h);
}

// Replicates the last of the w samples of each of the h rows into the padX
// samples after it, then the first w + padX samples of the last row into the
// padY rows below it.
void padPlane(pixel* p, int stride, int w, int h, int padX, int padY)
{
    if (w <= 0 || h <= 0)
        return;
    for (int y = 0; y < h; y++)
        memset(p + y * stride + w, p[y * stride + w - 1], padX);
    const pixel* lastRow = p + (h - 1) * stride;
    for (int y = 0; y < padY; y++)
        memcpy(p + (h + y) * stride, lastRow, w + padX);
}

} // anonymous namespace

PicYuv::PicYuv()
    : planeBuffer(), planeOrigin(), width(0), height(0), stride(0), strideC(0), csp(0),
      chromaShiftH(0), chromaShiftV(0), ctuOffsetY(nullptr), ctuOffsetC(nullptr),
      unitOffsetY(nullptr), unitOffsetC(nullptr), lumaMarginX(0), lumaMarginY(0),
      chromaMarginX(0), chromaMarginY(0), maxLumaLevel(0), minLumaLevel(255), avgLumaLevel(0.0),
      maxCbLevel(0), minCbLevel(255), avgCbLevel(0.0), maxCrLevel(0), minCrLevel(255), avgCrLevel(0.0),
      param(nullptr)
{}

bool PicYuv::create(zorv_param* p)
{
    param = p;
    csp = p->inputCsp;
    chromaShiftH = (csp == Chroma420 || csp == Chroma422) ? 1 : 0;
    chromaShiftV = csp == Chroma420 ? 1 : 0;
    width = p->inputWidth;
    height = p->inputHeight;

    const uint32_t ctuSize = p->ctu;
    const uint32_t codedWidth = (width + ctuSize - 1) / ctuSize * ctuSize;
    const uint32_t codedHeight = (height + ctuSize - 1) / ctuSize * ctuSize;

    lumaMarginX = ctuSize + 32;
    lumaMarginY = ctuSize + 16;
    stride = codedWidth + 2 * lumaMarginX;
    if (!picAllocArray(planeBuffer[0], stride * (codedHeight + 2 * lumaMarginY), false))
        return false;
    planeOrigin[0] = planeBuffer[0] + lumaMarginY * stride + lumaMarginX;

    if (csp == Chroma400)
        return true;

    chromaMarginX = lumaMarginX;
    chromaMarginY = lumaMarginY >> chromaShiftV;
    strideC = (codedWidth >> chromaShiftH) + 2 * chromaMarginX;
    const uint32_t chromaBytes = strideC * ((codedHeight >> chromaShiftV) + 2 * chromaMarginY);
    for (int c = 1; c < 3; c++)
    {
        if (!picAllocArray(planeBuffer[c], chromaBytes, false))
            return false;
        planeOrigin[c] = planeBuffer[c] + chromaMarginY * strideC + chromaMarginX;
    }
    return true;
}

bool PicYuv::createOffsets(const SPS& sps)
{
    const uint32_t ctuSize = param->ctu;
    const uint32_t numCtus = sps.numCtuInWidth * sps.numCtuInHeight;
    const uint32_t numParts = sps.numPartitions;
    const bool hasChroma = param->inputCsp != Chroma400;

    // Either all tables of this call exist or none: the caller adopts them only on success.
    int32_t *cy = nullptr, *cc = nullptr, *uy = nullptr, *uc = nullptr;
    bool ok = picAllocArray(cy, numCtus, false) && (!hasChroma || picAllocArray(cc, numCtus, false)) &&
              picAllocArray(uy, numParts, false) && (!hasChroma || picAllocArray(uc, numParts, false));
    if (!ok)
    {
        zorv_free(cy);
        zorv_free(cc);
        zorv_free(uy);
        return false;
    }

    for (uint32_t r = 0; r < sps.numCtuInHeight; r++)
        for (uint32_t c = 0; c < sps.numCtuInWidth; c++)
        {
            const uint32_t a = r * sps.numCtuInWidth + c;
            cy[a] = r * ctuSize * stride + c * ctuSize;
            if (hasChroma)
                cc[a] = r * (ctuSize >> chromaShiftV) * strideC + c * (ctuSize >> chromaShiftH);
        }

    for (uint32_t i = 0; i < numParts; i++)
    {
        const uint32_t x = g_zscanToPelX[i], y = g_zscanToPelY[i];
        uy[i] = y * stride + x;
        if (hasChroma)
            uc[i] = (y >> chromaShiftV) * strideC + (x >> chromaShiftH);
    }

    ctuOffsetY = cy;
    ctuOffsetC = cc;
    unitOffsetY = uy;
    unitOffsetC = uc;
    return true;
}

void PicYuv::copyFromPicture(const zorv_picture& pic, const zorv_param& p, int padX, int padY)
{
    const int w = (int)width - padX;
    const int h = (int)height - padY;

    // Pad to the next multiple of 16 plus one column and row, which the
    // half-resolution downscaling reads...
    if (w % 16)
        padX = 16 - w % 16;
    if (h % 16)
        padY = 16 - h % 16;
    padX++;
    padY++;
    // ...and never short of the coded size: with a minimum CU of 32 or 64 the
    // coded size can lie beyond the next multiple of 16, and those samples are
    // coded and downscaled too.
    if (padX < (int)roundUp16(width) + 1 - w)
        padX = (int)roundUp16(width) + 1 - w;
    if (padY < (int)roundUp16(height) + 1 - h)
        padY = (int)roundUp16(height) + 1 - h;

    csp = pic.colorSpace;
    const bool hasChroma = p.inputCsp != Chroma400;

    importPlane(planeOrigin[0], stride, pic.planes[0], pic.stride[0], w, h, pic.bitDepth);
    const int wc = w >> chromaShiftH, hc = h >> chromaShiftV;
    if (hasChroma)
    {
        importPlane(planeOrigin[1], strideC, pic.planes[1], pic.stride[1], wc, hc, pic.bitDepth);
        importPlane(planeOrigin[2], strideC, pic.planes[2], pic.stride[2], wc, hc, pic.bitDepth);
    }

    planeLevels(planeOrigin[0], stride, w, h, maxLumaLevel, minLumaLevel, avgLumaLevel);
    if (p.csvLogLevel > 1 && hasChroma)
    {
        planeLevels(planeOrigin[1], strideC, wc, hc, maxCbLevel, minCbLevel, avgCbLevel);
        planeLevels(planeOrigin[2], strideC, wc, hc, maxCrLevel, minCrLevel, avgCrLevel);
    }

    padPlane(planeOrigin[0], stride, w, h, padX, padY);
    if (hasChroma)
    {
        // The chroma rows are as long as the luma rows' chroma share.
        const int padXc = ((w + padX) >> chromaShiftH) - wc;
        for (int c = 1; c < 3; c++)
            padPlane(planeOrigin[c], strideC, wc, hc, padXc, padY >> chromaShiftV);
    }
}

void PicYuv::destroy()
{
    for (int c = 0; c < 3; c++)
    {
        zorv_free(planeBuffer[c]);
        planeBuffer[c] = nullptr;
        planeOrigin[c] = nullptr;
    }
}

} // namespace zorv
