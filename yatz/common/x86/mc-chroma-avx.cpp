// Chroma motion compensation in AVX encodings: the byte multiply-add form
// (8-bit) or the word form (high depth).
#include <immintrin.h>

#include "yatz/common/x86/mc-chroma.h"

extern "C" void yatz_mc_chroma_avx(pixel* dstu, pixel* dstv, intptr_t i_dst, pixel* src, intptr_t i_src, int mvx,
                                   int mvy, int width, int height)
{
#if YATZ_BIT_DEPTH == 8
    mc_chroma_pshufb_body<false>(dstu, dstv, i_dst, src, i_src, mvx, mvy, width, height);
#else
    mc_chroma_sse_body(dstu, dstv, i_dst, src, i_src, mvx, mvy, width, height);
#endif
}
