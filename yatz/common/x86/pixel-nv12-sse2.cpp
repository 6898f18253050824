// The SSE2 interleaved chroma SSD core: rows of 16-byte-aligned steps.
#include "yatz/common/x86/pixel-nv12-sse.h"

extern "C" void yatz_pixel_ssd_nv12_core_sse2(pixel* p1, intptr_t s1, pixel* p2, intptr_t s2, int width, int height,
                                              uint64_t* ssd_u, uint64_t* ssd_v)
{
    ssd_nv12_core_128<true>(p1, s1, p2, s2, width, height, ssd_u, ssd_v);
}
