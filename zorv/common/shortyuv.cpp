/*
 * Manages one block of 16-bit samples split into up to three planes, and passes subtraction and
 * copying to kernels chosen by block size. create sets the geometry that the address helpers and
 * kernels depend on, so it must succeed before any other operation. There is no destructor, so the
 * owner has to call destroy.
 */
#include "zorv/common/shortyuv.h"

#include <cstring>

#include "zorv/common/picyuv.h"
#include "zorv/common/primitives.h"
#include "zorv/common/yuv.h"

namespace zorv {

namespace {

inline uint32_t shiftH(int csp) { return (csp == Chroma420 || csp == Chroma422) ? 1 : 0; }
inline uint32_t shiftV(int csp) { return csp == Chroma420 ? 1 : 0; }

} // anonymous namespace

ShortYuv::ShortYuv()
    : buf(), size(0), csize(0), csp(0), chromaShiftH(0), chromaShiftV(0)
{}

bool ShortYuv::create(uint32_t n, int colourSpace)
{
    csp = colourSpace;
    chromaShiftH = shiftH(csp);
    chromaShiftV = shiftV(csp);
    size = n;

    const uint32_t lumaSamples = n * n;
    if (csp == Chroma400)
    {
        csize = 0;
        if (!picAllocArray(buf[0], lumaSamples, false))
            return false;
        buf[1] = buf[2] = nullptr;
        return true;
    }

    csize = n >> chromaShiftH;
    // For n = 64 there are 4096 luma samples; 4:2:0 shifts by 2 for 1024 samples per chroma plane,
    // 6144 in all, and 4:2:2 shifts by 1 for 2048 per plane.
    const uint32_t chromaSamples = lumaSamples >> (chromaShiftH + chromaShiftV);
    if (!picAllocArray(buf[0], lumaSamples + 2 * chromaSamples, false))
        return false;
    buf[1] = buf[0] + lumaSamples;
    buf[2] = buf[1] + chromaSamples;
    return true;
}

void ShortYuv::destroy()
{
    // The chroma pointers lie inside the allocation of buf[0], so only that one is freed; all
    // three are reset because none stays valid.
    zorv_free(buf[0]);
    buf[0] = buf[1] = buf[2] = nullptr;
}

void ShortYuv::clear()
{
    memset(buf[0], 0, size * size * sizeof(int16_t));
    if (csp == Chroma400)
        return;
    const uint32_t chromaSamples = csize * (size >> chromaShiftV);
    memset(buf[1], 0, chromaSamples * sizeof(int16_t));
    memset(buf[2], 0, chromaSamples * sizeof(int16_t));
}

void ShortYuv::subtract(const Yuv& srcYuv0, const Yuv& srcYuv1, uint32_t log2Size, int picCsp)
{
    // Kernel index 0 is 4x4, so log2Size must be at least 2 or the unsigned subtraction wraps. The
    // chroma kernels take the same luma-based index.
    const uint32_t q = log2Size - 2;
    primitives.block[q].sub_ps(buf[0], size, srcYuv0.buf[0], srcYuv1.buf[0], srcYuv0.size, srcYuv1.size);
    if (picCsp == Chroma400 || csp == Chroma400)
        return;
    for (int c = 1; c < 3; c++)
        primitives.chromaFormat[csp].block[q].sub_ps(buf[c], csize, srcYuv0.buf[c], srcYuv1.buf[c],
                                                     srcYuv0.csize, srcYuv1.csize);
}

void ShortYuv::copyPartToPartLuma(ShortYuv& dstYuv, uint32_t absPartIdx, uint32_t log2Size) const
{
    // Both buffers use the same partition index, but each address is computed with its own stride,
    // so the buffers may differ in size.
    primitives.block[log2Size - 2].blockcopy_ss(dstYuv.getLumaAddr(absPartIdx), dstYuv.size,
                                                getLumaAddr(absPartIdx), size);
}

void ShortYuv::copyPartToPartLuma(Yuv& dstYuv, uint32_t absPartIdx, uint32_t log2Size) const
{
    primitives.block[log2Size - 2].blockcopy_sp(dstYuv.getLumaAddr(absPartIdx), dstYuv.size,
                                                getLumaAddr(absPartIdx), size);
}

// Not for 4:0:0, where the chroma pointers are null. The kernel follows this buffer's csp while
// the destination address uses the destination's shifts, so both need the same chroma format.
void ShortYuv::copyPartToPartChroma(ShortYuv& dstYuv, uint32_t absPartIdx, uint32_t log2SizeL) const
{
    for (int c = 1; c < 3; c++)
        primitives.chromaFormat[csp].block[log2SizeL - 2].blockcopy_ss(dstYuv.getChromaAddr(c, absPartIdx),
                                                                       dstYuv.csize,
                                                                       getChromaAddr(c, absPartIdx), csize);
}

void ShortYuv::copyPartToPartChroma(Yuv& dstYuv, uint32_t absPartIdx, uint32_t log2SizeL) const
{
    for (int c = 1; c < 3; c++)
        primitives.chromaFormat[csp].block[log2SizeL - 2].blockcopy_sp(dstYuv.getChromaAddr(c, absPartIdx),
                                                                       dstYuv.csize,
                                                                       getChromaAddr(c, absPartIdx), csize);
}

} // namespace zorv
