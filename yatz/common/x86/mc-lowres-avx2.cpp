// The 8-bit AVX2 lowres-plane member.
#include "yatz/common/x86/mc-lowres.h"

#if YATZ_BIT_DEPTH == 8
// Averages one plane into four half-size ones, clearing the upper register halves before
// returning.
void yatz_frame_init_lowres_core_avx2(pixel* src0, pixel* dst0, pixel* dsth, pixel* dstv, pixel* dstc,
                                      intptr_t i_src, intptr_t i_dst, int width, int height)
{
    // Width 40 starts at column 32, then 0, so columns 0 to 63 are written.
    lowres_walk(YATZ_LOWRES_FN(lowres_half_avx2), 32, false, src0, dst0, dsth, dstv, dstc, i_src, i_dst, width, height);
    _mm256_zeroupper();
}
#endif
