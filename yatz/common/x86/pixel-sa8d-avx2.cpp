// The 8-bit AVX2 8x8 SA8D member (exact for every input, like every 8x8
// member): the 128-bit tile in VEX encodings.
#include <immintrin.h>

#include "yatz/common/x86/pixel-sa8d-sse.h"

#if YATZ_BIT_DEPTH == 8
extern "C" int yatz_pixel_sa8d_8x8_avx2(pixel* a, intptr_t sa, pixel* b, intptr_t sb)
{
    const int r = sa8d_8x8<Sa8dLanes::Groups>(a, sa, b, sb);
    _mm256_zeroupper();
    return r;
}
#endif
