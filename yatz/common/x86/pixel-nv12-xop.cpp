// The XOP interleaved chroma SSD core (both widths): the 128-bit steps of
// pixel-nv12-sse.h, each square pair-summed into its accumulator by
// vpmadcswd, rows of 16-byte-aligned steps. The kernel checker also builds
// it against SIMDe.
#include "yatz/common/x86/pixel-nv12-sse.h"

YATZ_XOP_BEGIN
void yatz_pixel_ssd_nv12_core_xop(pixel* p1, intptr_t s1, pixel* p2, intptr_t s2, int width, int height,
                                  uint64_t* ssd_u, uint64_t* ssd_v)
{
    ssd_nv12_core_128<true>(p1, s1, p2, s2, width, height, ssd_u, ssd_v);
}
YATZ_XOP_END
