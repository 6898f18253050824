// Chroma motion compensation in AVX2 encodings (8-bit): the byte
// multiply-add form.
#include <immintrin.h>

#include "yatz/common/x86/mc-chroma.h"

#if YATZ_BIT_DEPTH == 8
extern "C" void yatz_mc_chroma_avx2(pixel* dstu, pixel* dstv, intptr_t i_dst, pixel* src, intptr_t i_src, int mvx,
                                    int mvy, int width, int height)
{
    mc_chroma_pshufb_body<false>(dstu, dstv, i_dst, src, i_src, mvx, mvy, width, height);
}
#endif
