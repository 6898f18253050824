// The MMX2 lowres-plane members: unaligned loads one sample on, and the
// cache-line member's loads made of aligned pairs.
#include "yatz/common/x86/mc-lowres.h"

void yatz_frame_init_lowres_core_mmx2(pixel* src0, pixel* dst0, pixel* dsth, pixel* dstv, pixel* dstc,
                                      intptr_t i_src, intptr_t i_dst, int width, int height)
{
    lowres_mmx(PlainRowMmx(), src0, dst0, dsth, dstv, dstc, i_src, i_dst, width, height);
}

void yatz_frame_init_lowres_core_cache32_mmx2(pixel* src0, pixel* dst0, pixel* dsth, pixel* dstv, pixel* dstc,
                                              intptr_t i_src, intptr_t i_dst, int width, int height)
{
    lowres_mmx(AlignedRowMmx(), src0, dst0, dsth, dstv, dstc, i_src, i_dst, width, height);
}
