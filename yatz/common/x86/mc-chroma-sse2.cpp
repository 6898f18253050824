// Chroma motion compensation on 128-bit registers (SSE2, both widths).
#include <emmintrin.h>

#include "yatz/common/x86/mc-chroma.h"

extern "C" void yatz_mc_chroma_sse2(pixel* dstu, pixel* dstv, intptr_t i_dst, pixel* src, intptr_t i_src, int mvx,
                                    int mvy, int width, int height)
{
    mc_chroma_sse_body(dstu, dstv, i_dst, src, i_src, mvx, mvy, width, height);
}
