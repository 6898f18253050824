// The SSE2 cache-line-split SAD members (8-bit, 64-byte lines): split
// 16-wide rows put together as (lo >> k bytes) | (hi << 16 - k bytes). The
// 8x16 multi-candidate members score split candidates with the MMX2
// single-candidate member and then return with the MMX state set.
#include "yatz/common/x86/pixel-sad-cache-sse.h"

#if YATZ_BIT_DEPTH == 8
namespace {

template<int K>
struct ShiftJoin
{
    static __m128i row(__m128i lo, __m128i hi) { return _mm_or_si128(_mm_srli_si128(lo, K), _mm_slli_si128(hi, 16 - K)); }
};

template<int W, int H>
int sad_split(pixel* a, intptr_t sa, pixel* b, intptr_t sb)
{
    static_assert(W == 16, "the 8-wide candidates go to the MMX2 member");
    return sad16_split<ShiftJoin, H>(a, sa, b, sb);
}

} // namespace

#define YATZ_SAD_CACHE_ONE(size, sfx) YATZ_SAD_CACHE_ONE_##size
#define YATZ_SAD_CACHE_ONE_16x16 yatz_pixel_sad_16x16_cache64_sse2
#define YATZ_SAD_CACHE_ONE_16x8 yatz_pixel_sad_16x8_cache64_sse2
#define YATZ_SAD_CACHE_ONE_8x16 yatz_pixel_sad_8x16_cache64_mmx2

extern "C" {
YATZ_X86_PIXEL_SAD_CACHE_SSE2(YATZ_X86_DEFINE_SAD_CACHE)
YATZ_X86_PIXEL_SAD_X3_CACHE_SSE2(YATZ_X86_DEFINE_SAD_X3_CACHE)
YATZ_X86_PIXEL_SAD_X4_CACHE_SSE2(YATZ_X86_DEFINE_SAD_X4_CACHE)
}
#endif
