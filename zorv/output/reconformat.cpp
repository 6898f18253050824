/*
 * Lays out picture samples for the output streams. y4mColourTag names the format, convertRow
 * changes the depth of one row, and writePlanes8 walks the planes row by row, using convertRow
 * only when the samples are wider than a byte.
 */
#include "zorv/output/reconformat.h"
#include "zorv/common/common.h"

#include <cstring>

namespace zorv {

const char* y4mColourTag(int colorSpace)
{
    if (colorSpace == ZORV_CSP_I400)
        return "mono";
    if (colorSpace == ZORV_CSP_I422)
        return "422";
    if (colorSpace >= ZORV_CSP_I444)
        return "444";
    return "420";
}

void convertRow(uint8_t* dst, int outDepth, const uint8_t* src, int inDepth, int samples)
{
    if (inDepth <= 8 && outDepth <= 8)
    {
        memcpy(dst, src, (size_t)samples);
        return;
    }
    // Depths below 8 count as 8, so the limit is at least 255; 10-bit output gives 1023.
    const uint32_t maxOut = (1u << (outDepth > 8 ? outDepth : 8)) - 1;
    for (int i = 0; i < samples; i++)
    {
        uint32_t v;
        if (inDepth > 8)
        {
            uint16_t s;
            memcpy(&s, src + 2 * i, 2);
            v = s;
        }
        else
            v = src[i];
        int in = inDepth > 8 ? inDepth : 8;
        int out = outDepth > 8 ? outDepth : 8;
        // From 10 to 8 bits 1023 becomes 255, low bits dropped without rounding; from 8 to 10 bits
        // 255 becomes 1020.
        v = in > out ? v >> (in - out) : v << (out - in);
        if (v > maxOut)
            v = maxOut;
        if (outDepth > 8)
        {
            uint16_t s = (uint16_t)v;
            memcpy(dst + 2 * i, &s, 2);
        }
        else
            dst[i] = (uint8_t)v;
    }
}

bool writePlanes8(FILE* f, const zorv_picture& pic, int width, int height, int colorSpace, uint8_t* rowBuf)
{
    const CspInfo& csp = zorv_cli_csps[colorSpace];
    for (int p = 0; p < csp.planes; p++)
    {
        // Odd sizes round down: a shift of 1 turns 1921 into 960.
        int w = width >> csp.width[p];
        int h = height >> csp.height[p];
        const uint8_t* src = (const uint8_t*)pic.planes[p];
        for (int y = 0; y < h; y++, src += pic.stride[p])
        {
            const uint8_t* row = src;
            if (pic.bitDepth > 8)
            {
                convertRow(rowBuf, 8, src, pic.bitDepth, w);
                row = rowBuf;
            }
            if (fwrite(row, 1, (size_t)w, f) != (size_t)w)
                return false;
        }
    }
    return true;
}

} // namespace zorv
