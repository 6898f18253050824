// The AVX2 SSD members of width 16: 8-bit two rows per 256-bit register
// (bytes interleaved against (+1, -1)), high depth one row; the upper
// vector state cleared before returning.
#include "yatz/common/x86/pixel.h"

#include <immintrin.h>

namespace {

template<int H>
int ssd_16(pixel* a, intptr_t sa, pixel* b, intptr_t sb)
{
    __m256i acc = _mm256_setzero_si256();
#if YATZ_BIT_DEPTH == 8
    const __m256i pm = _mm256_set1_epi16((short)0xff01);
    for (int y = 0; y < H; y += 2) {
        const __m256i p = _mm256_inserti128_si256(
            _mm256_castsi128_si256(_mm_loadu_si128((const __m128i*)(a + y * sa))),
            _mm_loadu_si128((const __m128i*)(a + (y + 1) * sa)), 1);
        const __m256i q = _mm256_inserti128_si256(
            _mm256_castsi128_si256(_mm_loadu_si128((const __m128i*)(b + y * sb))),
            _mm_loadu_si128((const __m128i*)(b + (y + 1) * sb)), 1);
        const __m256i lo = _mm256_maddubs_epi16(_mm256_unpacklo_epi8(p, q), pm);
        const __m256i hi = _mm256_maddubs_epi16(_mm256_unpackhi_epi8(p, q), pm);
        acc = _mm256_add_epi32(acc, _mm256_add_epi32(_mm256_madd_epi16(lo, lo), _mm256_madd_epi16(hi, hi)));
    }
#else
    for (int y = 0; y < H; y++) {
        const __m256i d = _mm256_sub_epi16(_mm256_loadu_si256((const __m256i*)(a + y * sa)),
                                           _mm256_loadu_si256((const __m256i*)(b + y * sb)));
        acc = _mm256_add_epi32(acc, _mm256_madd_epi16(d, d));
    }
#endif
    __m128i s = _mm_add_epi32(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1));
    s = _mm_add_epi32(s, _mm_shuffle_epi32(s, _MM_SHUFFLE(1, 0, 3, 2)));
    s = _mm_add_epi32(s, _mm_shuffle_epi32(s, _MM_SHUFFLE(2, 3, 0, 1)));
    const int r = _mm_cvtsi128_si32(s);
    _mm256_zeroupper();
    return r;
}

} // namespace

extern "C" int yatz_pixel_ssd_16x16_avx2(pixel* a, intptr_t sa, pixel* b, intptr_t sb)
{
    return ssd_16<16>(a, sa, b, sb);
}
extern "C" int yatz_pixel_ssd_16x8_avx2(pixel* a, intptr_t sa, pixel* b, intptr_t sb)
{
    return ssd_16<8>(a, sa, b, sb);
}
