// CU-sized signed 16-bit buffers (residuals and intermediate-precision
// predictions), laid out like Yuv: three planes in one allocation, each with
// its own side as stride. Operations go through the kernel table.
#ifndef ZORV_COMMON_SHORTYUV_H
#define ZORV_COMMON_SHORTYUV_H

#include <cstdint>

#include "zorv/common/partitiontables.h"

namespace zorv {

class Yuv;

class ShortYuv
{
public:
    int16_t* buf[3];           // Y, Cb, Cr; buf[0] is the allocation; chroma none for 4:0:0
    uint32_t size;             // luma side and stride
    uint32_t csize;            // chroma stride (unused for 4:0:0)
    int32_t  csp;              // ChromaFormat
    uint32_t chromaShiftH;
    uint32_t chromaShiftV;

    ShortYuv();

    // False (after logging the failed allocation) when memory is short.
    bool create(uint32_t size, int csp);
    void destroy();

    // Zeroes every plane.
    void clear();

    // this = srcYuv0 - srcYuv1 over a block of luma log2 size; no chroma
    // residual when the input picture (picCsp) or this buffer is 4:0:0.
    void subtract(const Yuv& srcYuv0, const Yuv& srcYuv1, uint32_t log2Size, int picCsp);

    // A square of log2 size between the same positions of two buffers.
    void copyPartToPartLuma(ShortYuv& dstYuv, uint32_t absPartIdx, uint32_t log2Size) const;
    void copyPartToPartLuma(Yuv& dstYuv, uint32_t absPartIdx, uint32_t log2Size) const;
    void copyPartToPartChroma(ShortYuv& dstYuv, uint32_t absPartIdx, uint32_t log2SizeL) const;
    void copyPartToPartChroma(Yuv& dstYuv, uint32_t absPartIdx, uint32_t log2SizeL) const;

    int16_t*       getLumaAddr(uint32_t absPartIdx)       { return buf[0] + getAddrOffset(absPartIdx, size); }
    const int16_t* getLumaAddr(uint32_t absPartIdx) const { return buf[0] + getAddrOffset(absPartIdx, size); }
    int16_t*       getCbAddr(uint32_t absPartIdx)         { return buf[1] + getChromaAddrOffset(absPartIdx); }
    const int16_t* getCbAddr(uint32_t absPartIdx) const   { return buf[1] + getChromaAddrOffset(absPartIdx); }
    int16_t*       getCrAddr(uint32_t absPartIdx)         { return buf[2] + getChromaAddrOffset(absPartIdx); }
    const int16_t* getCrAddr(uint32_t absPartIdx) const   { return buf[2] + getChromaAddrOffset(absPartIdx); }
    int16_t*       getChromaAddr(uint32_t chromaId, uint32_t absPartIdx)
    {
        return buf[chromaId] + getChromaAddrOffset(absPartIdx);
    }
    const int16_t* getChromaAddr(uint32_t chromaId, uint32_t absPartIdx) const
    {
        return buf[chromaId] + getChromaAddrOffset(absPartIdx);
    }

    int getChromaAddrOffset(uint32_t absPartIdx) const
    {
        return (g_zscanToPelY[absPartIdx] >> chromaShiftV) * csize + (g_zscanToPelX[absPartIdx] >> chromaShiftH);
    }
    static int getAddrOffset(uint32_t absPartIdx, uint32_t width)
    {
        return g_zscanToPelY[absPartIdx] * width + g_zscanToPelX[absPartIdx];
    }

    ShortYuv(const ShortYuv&) = delete;
    ShortYuv& operator=(const ShortYuv&) = delete;
};

} // namespace zorv

#endif
