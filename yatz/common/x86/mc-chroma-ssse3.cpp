// Chroma motion compensation by byte multiply-adds (SSSE3, 8-bit), plain
// and with loads that start on 8-byte boundaries.
#include <tmmintrin.h>

#include "yatz/common/x86/mc-chroma.h"

#if YATZ_BIT_DEPTH == 8
extern "C" void yatz_mc_chroma_ssse3(pixel* dstu, pixel* dstv, intptr_t i_dst, pixel* src, intptr_t i_src, int mvx,
                                     int mvy, int width, int height)
{
    mc_chroma_pshufb_body<false>(dstu, dstv, i_dst, src, i_src, mvx, mvy, width, height);
}

extern "C" void yatz_mc_chroma_cache64_ssse3(pixel* dstu, pixel* dstv, intptr_t i_dst, pixel* src, intptr_t i_src,
                                             int mvx, int mvy, int width, int height)
{
    mc_chroma_pshufb_body<true>(dstu, dstv, i_dst, src, i_src, mvx, mvy, width, height);
}
#endif
