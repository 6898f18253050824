// The SSSE3 cache-line-split SAD members (8-bit, 64-byte lines): split
// 16-wide rows put together by one palignr of the unit pair; rows that do
// not split go to the SSE2 members.
#include "yatz/common/x86/pixel-sad-cache-sse.h"

#include <tmmintrin.h>

#if YATZ_BIT_DEPTH == 8
namespace {

template<int K>
struct AlignJoin
{
    static __m128i row(__m128i lo, __m128i hi) { return _mm_alignr_epi8(hi, lo, K); }
};

template<int W, int H>
int sad_split(pixel* a, intptr_t sa, pixel* b, intptr_t sb)
{
    static_assert(W == 16, "only 16-wide members at SSSE3");
    return sad16_split<AlignJoin, H>(a, sa, b, sb);
}

} // namespace

#define YATZ_SAD_CACHE_ONE(size, sfx) yatz_pixel_sad_##size##_##sfx

extern "C" {
YATZ_X86_PIXEL_SAD_CACHE_SSSE3(YATZ_X86_DEFINE_SAD_CACHE)
YATZ_X86_PIXEL_SAD_X3_CACHE_SSSE3(YATZ_X86_DEFINE_SAD_X3_CACHE)
YATZ_X86_PIXEL_SAD_X4_CACHE_SSSE3(YATZ_X86_DEFINE_SAD_X4_CACHE)
}
#endif
