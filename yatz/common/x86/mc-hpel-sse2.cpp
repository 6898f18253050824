// The half-sample filter in SSE2 encodings (both widths), and the 8-bit
// member for processors with slow 128-bit units: MMX2 vertical and centre
// rows with the SSE2 horizontal row.
#include "yatz/common/x86/mc-hpel.h"

#include <mmintrin.h>

YATZ_X86_HPEL_MEMBER(sse2, 16)

#if YATZ_BIT_DEPTH == 8
extern "C" {
void yatz_hpel_filter_v_mmx2(pixel* dstv, pixel* src, int16_t* t, intptr_t stride, int width);
void yatz_hpel_filter_c_mmx2(pixel* dstc, int16_t* t, int width);
}

extern "C" void yatz_hpel_filter_sse2_amd(pixel* dsth, pixel* dstv, pixel* dstc, pixel* src, intptr_t stride,
                                          int width, int height, int16_t* buf)
{
    const int r = (int)((uintptr_t)src & 15);
    dsth -= r, dstv -= r, dstc -= r, src -= r;
    width = (width + r + 15) & ~15; // all three rows over the horizontal row's 16-column steps
    for (int y = 0; y < height; y++)
    {
        yatz_hpel_filter_v_mmx2(dstv, src, buf + kHpelMargin, stride, width);
        yatz_hpel_filter_c_mmx2(dstc, buf + kHpelMargin, width);
        yatz_hpel_filter_h_sse2(dsth, src, width);
        dsth += stride, dstv += stride, dstc += stride, src += stride;
    }
    _mm_empty();
    yatz_cpu_sfence();
}
#endif
