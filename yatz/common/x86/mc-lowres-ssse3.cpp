// The SSSE3 lowres-plane member: the one-sample shift by palignr.
#include "yatz/common/x86/mc-lowres.h"

void yatz_frame_init_lowres_core_ssse3(pixel* src0, pixel* dst0, pixel* dsth, pixel* dstv, pixel* dstc,
                                       intptr_t i_src, intptr_t i_dst, int width, int height)
{
    lowres_sse(YATZ_LOWRES_FN(shift_one_alignr), YATZ_LOWRES_FN(split_sse2), src0, dst0, dsth, dstv, dstc,
               i_src, i_dst, width, height);
}
