/*
 * Keeps a square block of samples, luma and two chroma planes, in one allocation and moves blocks
 * between such buffers and whole pictures. The side given at creation fixes the strides and the
 * shape index that later copies use to pick a routine from the primitives table, so that table
 * must be filled before the first copy. Chroma routines are picked by the luma shape inside the
 * table of the chroma format. Some copies stop after luma for Chroma400, while others leave that
 * decision to the caller.
 */
#include "zorv/common/yuv.h"

#include "zorv/common/framedata.h"
#include "zorv/common/picyuv.h"
#include "zorv/common/shortyuv.h"

namespace zorv {

static_assert((int)YUV_INTEGRAL_PLANES == (int)NUM_INTEGRAL_PLANES, "one pointer per integral plane of a reference");

namespace {

// Bytes allocated beyond the last plane.
enum { YUV_SPARE_BYTES = 8 };

inline uint32_t shiftH(int csp) { return (csp == Chroma420 || csp == Chroma422) ? 1 : 0; }
inline uint32_t shiftV(int csp) { return csp == Chroma420 ? 1 : 0; }

// The table is indexed in steps of 4 samples, counted from zero: 16x8 reads entry [3][1]. Both
// sides must be at least 4, because a smaller one makes the unsigned subtraction wrap to a huge
// index.
inline int shapeOf(uint32_t width, uint32_t height)
{
    return lumaPartitionMapTable[(width >> 2) - 1][(height >> 2) - 1];
}

} // anonymous namespace

Yuv::Yuv()
    : buf(), size(0), csize(0), part(0), csp(0), chromaShiftH(0), chromaShiftV(0), integral()
{}

// Returns false when the allocation fails. A buffer already held has to be destroyed first, since
// buf[0] is overwritten here without being freed.
bool Yuv::create(uint32_t n, int colourSpace)
{
    csp = colourSpace;
    chromaShiftH = shiftH(csp);
    chromaShiftV = shiftV(csp);
    size = n;
    part = shapeOf(n, n);
    // These pointers are only cleared here; neither this function nor destroy allocates or frees
    // what they refer to.
    for (int l = 0; l < 2; l++)
        for (int r = 0; r < MAX_NUM_REF; r++)
            for (int i = 0; i < YUV_INTEGRAL_PLANES; i++)
                integral[l][r][i] = nullptr;

    const uint32_t lumaSamples = n * n;
    if (csp == Chroma400)
    {
        csize = 0;
        if (!picAllocArray(buf[0], lumaSamples + YUV_SPARE_BYTES, false))
            return false;
        buf[1] = buf[2] = nullptr;
        return true;
    }

    csize = n >> chromaShiftH;
    // For n = 64 in Chroma420 csize is 32 and each chroma plane has 4096 >> 2 = 1024 samples, so
    // 4096 + 2048 + 8 are requested. In Chroma422 only the width halves, giving 2048 per plane.
    const uint32_t chromaSamples = lumaSamples >> (chromaShiftH + chromaShiftV);
    if (!picAllocArray(buf[0], lumaSamples + 2 * chromaSamples + YUV_SPARE_BYTES, false))
        return false;
    buf[1] = buf[0] + lumaSamples;
    buf[2] = buf[1] + chromaSamples;
    return true;
}

void Yuv::destroy()
{
    // Both chroma pointers lie inside the block that starts at buf[0], so one free releases all
    // three planes.
    zorv_free(buf[0]);
    buf[0] = buf[1] = buf[2] = nullptr;
}

void Yuv::copyToPicYuv(PicYuv& dest, uint32_t cuAddr, uint32_t absPartIdx) const
{
    // The address is the sum of the plane origin, the offset of the CTU and the offset of the unit
    // within it.
    pixel* dstY = dest.planeOrigin[0] + dest.ctuOffsetY[cuAddr] + dest.unitOffsetY[absPartIdx];
    primitives.block[part].blockcopy_pp(dstY, dest.stride, buf[0], size);
    if (csp == Chroma400)
        return;
    const int offsetC = dest.ctuOffsetC[cuAddr] + dest.unitOffsetC[absPartIdx];
    for (int c = 1; c < 3; c++)
        primitives.chromaFormat[csp].block[part].blockcopy_pp(dest.planeOrigin[c] + offsetC, dest.strideC,
                                                              buf[c], csize);
}

void Yuv::copyFromPicYuv(const PicYuv& src, uint32_t cuAddr, uint32_t absPartIdx)
{
    const pixel* srcY = src.planeOrigin[0] + src.ctuOffsetY[cuAddr] + src.unitOffsetY[absPartIdx];
    primitives.block[part].blockcopy_pp(buf[0], size, srcY, src.stride);
    if (csp == Chroma400)
        return;
    const int offsetC = src.ctuOffsetC[cuAddr] + src.unitOffsetC[absPartIdx];
    for (int c = 1; c < 3; c++)
        primitives.chromaFormat[csp].block[part].blockcopy_pp(buf[c], csize, src.planeOrigin[c] + offsetC,
                                                              src.strideC);
}

// This buffer's own shape sets the extent, so the source must be at least as large; the strides
// may differ.
void Yuv::copyFromYuv(const Yuv& srcYuv)
{
    primitives.block[part].blockcopy_pp(buf[0], size, srcYuv.buf[0], srcYuv.size);
    if (csp == Chroma400)
        return;
    for (int c = 1; c < 3; c++)
        primitives.chromaFormat[csp].block[part].blockcopy_pp(buf[c], csize, srcYuv.buf[c], srcYuv.csize);
}

// Reads the source at absPartIdx but writes at this buffer's origin. There is no Chroma400 check,
// so bChroma must be false when the chroma planes are null.
void Yuv::copyPUFromYuv(const Yuv& srcYuv, uint32_t absPartIdx, int partEnum, bool bChroma)
{
    primitives.partition[partEnum].blockcopy_pp(buf[0], size, srcYuv.getLumaAddr(absPartIdx), srcYuv.size);
    if (!bChroma)
        return;
    for (int c = 1; c < 3; c++)
        primitives.chromaFormat[csp].partition[partEnum].blockcopy_pp(buf[c], csize,
                                                                      srcYuv.getChromaAddr(c, absPartIdx),
                                                                      srcYuv.csize);
}

void Yuv::copyToPartYuv(Yuv& dstYuv, uint32_t absPartIdx) const
{
    primitives.block[part].blockcopy_pp(dstYuv.getLumaAddr(absPartIdx), dstYuv.size, buf[0], size);
    if (csp == Chroma400)
        return;
    for (int c = 1; c < 3; c++)
        primitives.chromaFormat[csp].block[part].blockcopy_pp(dstYuv.getChromaAddr(c, absPartIdx), dstYuv.csize,
                                                              buf[c], csize);
}

// The destination's shape sets the extent here, the reverse of copyToPartYuv, while the chroma
// table comes from this buffer's format, so both must share it.
void Yuv::copyPartToYuv(Yuv& dstYuv, uint32_t absPartIdx) const
{
    primitives.block[dstYuv.part].blockcopy_pp(dstYuv.buf[0], dstYuv.size, getLumaAddr(absPartIdx), size);
    if (csp == Chroma400)
        return;
    for (int c = 1; c < 3; c++)
        primitives.chromaFormat[csp].block[dstYuv.part].blockcopy_pp(dstYuv.buf[c], dstYuv.csize,
                                                                     getChromaAddr(c, absPartIdx), csize);
}

// Square blocks are indexed by log2Size - 2: 4x4 is entry 0 and 64x64 entry 4.
void Yuv::copyPartToPartLuma(Yuv& dstYuv, uint32_t absPartIdx, uint32_t log2Size) const
{
    primitives.block[log2Size - 2].blockcopy_pp(dstYuv.getLumaAddr(absPartIdx), dstYuv.size,
                                                getLumaAddr(absPartIdx), size);
}

// log2SizeL is the luma size even though only chroma moves. Callers must skip this for Chroma400,
// which has no chroma planes.
void Yuv::copyPartToPartChroma(Yuv& dstYuv, uint32_t absPartIdx, uint32_t log2SizeL) const
{
    for (int c = 1; c < 3; c++)
        primitives.chromaFormat[csp].block[log2SizeL - 2].blockcopy_pp(dstYuv.getChromaAddr(c, absPartIdx),
                                                                       dstYuv.csize,
                                                                       getChromaAddr(c, absPartIdx), csize);
}

void Yuv::addClip(const Yuv& srcYuv0, const ShortYuv& srcYuv1, uint32_t log2SizeL, int picCsp)
{
    const uint32_t q = log2SizeL - 2;
    primitives.block[q].add_ps(buf[0], size, srcYuv0.buf[0], srcYuv1.buf[0], srcYuv0.size, srcYuv1.size);
    if (csp == Chroma400)
        return;
    for (int c = 1; c < 3; c++)
    {
        // When the picture is Chroma400 but this buffer has chroma planes, the first source's
        // chroma is copied unchanged and the residual is not read.
        if (picCsp != Chroma400)
            primitives.chromaFormat[csp].block[q].add_ps(buf[c], csize, srcYuv0.buf[c], srcYuv1.buf[c],
                                                         srcYuv0.csize, srcYuv1.csize);
        else
            primitives.chromaFormat[csp].block[part].blockcopy_pp(buf[c], csize, srcYuv0.buf[c], srcYuv0.csize);
    }
}

// The same absPartIdx locates the block in both sources and in the destination. Width and height
// are in luma samples for chroma too, and bChroma must be false for Chroma400.
void Yuv::addAvg(const ShortYuv& srcYuv0, const ShortYuv& srcYuv1, uint32_t absPartIdx, uint32_t width,
                 uint32_t height, bool bLuma, bool bChroma)
{
    const int shape = shapeOf(width, height);
    if (bLuma)
        primitives.partition[shape].addAvg(srcYuv0.getLumaAddr(absPartIdx), srcYuv1.getLumaAddr(absPartIdx),
                                           getLumaAddr(absPartIdx), srcYuv0.size, srcYuv1.size, size);
    if (bChroma)
        for (int c = 1; c < 3; c++)
            primitives.chromaFormat[csp].partition[shape].addAvg(srcYuv0.getChromaAddr(c, absPartIdx),
                                                                 srcYuv1.getChromaAddr(c, absPartIdx),
                                                                 getChromaAddr(c, absPartIdx), srcYuv0.csize,
                                                                 srcYuv1.csize, csize);
}

} // namespace zorv
