// Measurements of the frame filter's post-row work.
#include "zorv/encoder/framefilter.h"

namespace zorv {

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
