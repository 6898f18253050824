// CU-sized 8-bit sample buffers (sources, predictions, reconstructions): three
// planes in one allocation, each with its own side as stride, reused for
// every CU of one size. Every copy and every arithmetic operation goes through
// the kernel table, selected by block size or shape.
#ifndef ZORV_COMMON_YUV_H
#define ZORV_COMMON_YUV_H

#include <cstdint>

#include "zorv/common/partitiontables.h"
#include "zorv/common/primitives.h"

namespace zorv {

class PicYuv;
class ShortYuv;

enum { YUV_INTEGRAL_PLANES = 12 };

class Yuv
{
public:
    pixel*    buf[3];          // Y, Cb, Cr; buf[0] is the allocation; chroma none for 4:0:0
    uint32_t  size;            // luma side and stride
    uint32_t  csize;           // chroma stride; 0 for 4:0:0
    int32_t   part;            // PartitionShape (= SquareSize) of size x size
    int32_t   csp;             // ChromaFormat
    uint32_t  chromaShiftH;
    uint32_t  chromaShiftV;
    // Per list, reference and integral plane: the reference frames' planes
    // used by successive-elimination motion search, which sets and reads them.
    uint32_t* integral[2][MAX_NUM_REF][YUV_INTEGRAL_PLANES];

    Yuv();

    // False (after logging the failed allocation) when memory is short.
    bool create(uint32_t size, int csp);
    void destroy();

    // Whole block to / from the picture at partition absPartIdx of CTU cuAddr.
    void copyToPicYuv(PicYuv& destPicYuv, uint32_t cuAddr, uint32_t absPartIdx) const;
    void copyFromPicYuv(const PicYuv& srcPicYuv, uint32_t cuAddr, uint32_t absPartIdx);

    void copyFromYuv(const Yuv& srcYuv);
    // The PU of shape partEnum at absPartIdx of srcYuv into this buffer's origin.
    void copyPUFromYuv(const Yuv& srcYuv, uint32_t absPartIdx, int partEnum, bool bChroma);
    // All of this buffer into dstYuv at absPartIdx.
    void copyToPartYuv(Yuv& dstYuv, uint32_t absPartIdx) const;
    // This buffer at absPartIdx into all of dstYuv.
    void copyPartToYuv(Yuv& dstYuv, uint32_t absPartIdx) const;
    // A square of log2 size between the same positions of two buffers.
    void copyPartToPartLuma(Yuv& dstYuv, uint32_t absPartIdx, uint32_t log2Size) const;
    void copyPartToPartChroma(Yuv& dstYuv, uint32_t absPartIdx, uint32_t log2SizeL) const;

    // this = Clip(prediction + residual) over a block of luma log2 size
    // log2SizeL. A monochrome input picture (picCsp 4:0:0) leaves the chroma
    // residual out: the prediction's chroma is copied.
    void addClip(const Yuv& srcYuv0, const ShortYuv& srcYuv1, uint32_t log2SizeL, int picCsp);
    // Average of two intermediate-precision predictions of the width x height
    // PU at absPartIdx.
    void addAvg(const ShortYuv& srcYuv0, const ShortYuv& srcYuv1, uint32_t absPartIdx, uint32_t width,
                uint32_t height, bool bLuma, bool bChroma);

    pixel*       getLumaAddr(uint32_t absPartIdx)       { return buf[0] + getAddrOffset(absPartIdx, size); }
    const pixel* getLumaAddr(uint32_t absPartIdx) const { return buf[0] + getAddrOffset(absPartIdx, size); }
    pixel*       getCbAddr(uint32_t absPartIdx)         { return buf[1] + getChromaAddrOffset(absPartIdx); }
    const pixel* getCbAddr(uint32_t absPartIdx) const   { return buf[1] + getChromaAddrOffset(absPartIdx); }
    pixel*       getCrAddr(uint32_t absPartIdx)         { return buf[2] + getChromaAddrOffset(absPartIdx); }
    const pixel* getCrAddr(uint32_t absPartIdx) const   { return buf[2] + getChromaAddrOffset(absPartIdx); }
    pixel*       getChromaAddr(uint32_t chromaId, uint32_t absPartIdx)
    {
        return buf[chromaId] + getChromaAddrOffset(absPartIdx);
    }
    const pixel* getChromaAddr(uint32_t chromaId, uint32_t absPartIdx) const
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

    Yuv(const Yuv&) = delete;
    Yuv& operator=(const Yuv&) = delete;
};

} // namespace zorv

#endif
