// The AVX2 interleaved chroma SSD core: 32-byte steps with unaligned
// loads, and for widths that are an odd multiple of eight pairs (8-bit) or
// of four (high depth) one 16-byte step at the end of each row, so it reads
// exactly the rows' samples. The upper vector state is cleared before
// returning.
#include <immintrin.h>

#include "yatz/common/x86/pixel-nv12-sse.h"

namespace {

inline void nv12_step256(__m256i a, __m256i b, __m256i& u, __m256i& v)
{
#if YATZ_BIT_DEPTH == 8
    const __m256i d = _mm256_or_si256(_mm256_subs_epu8(a, b), _mm256_subs_epu8(b, a));
    const __m256i du = _mm256_and_si256(d, _mm256_set1_epi16(0x00ff)), dv = _mm256_srli_epi16(d, 8);
    u = _mm256_add_epi32(u, _mm256_madd_epi16(du, du));
    v = _mm256_add_epi32(v, _mm256_madd_epi16(dv, dv));
#else
    const __m256i d = _mm256_sub_epi16(a, b);
    const __m256i low = _mm256_set1_epi32(0x0000ffff);
    u = _mm256_add_epi32(u, _mm256_madd_epi16(d, _mm256_and_si256(d, low)));
    v = _mm256_add_epi32(v, _mm256_madd_epi16(d, _mm256_andnot_si256(low, d)));
#endif
}

inline __m128i halves(__m256i v)
{
    return _mm_add_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
}

} // namespace

extern "C" void yatz_pixel_ssd_nv12_core_avx2(pixel* p1, intptr_t s1, pixel* p2, intptr_t s2, int width, int height,
                                              uint64_t* ssd_u, uint64_t* ssd_v)
{
    const int samples = 2 * width, wide = samples & ~(2 * kNv12Step - 1);
    __m128i tu = _mm_setzero_si128(), tv = _mm_setzero_si128();
    for (int y = 0; y < height; y++, p1 += s1, p2 += s2) {
        __m256i u = _mm256_setzero_si256(), v = _mm256_setzero_si256();
        for (int x = 0; x < wide; x += 2 * kNv12Step)
            nv12_step256(_mm256_loadu_si256((const __m256i*)(p1 + x)), _mm256_loadu_si256((const __m256i*)(p2 + x)),
                         u, v);
        // Each half holds at most a quarter of the row's squares per lane:
        // the halves' sum stays within 32 bits as one 128-bit step's would.
        __m128i u128 = halves(u), v128 = halves(v);
        if (wide < samples)
            nv12_step(load_step<false>(p1 + wide), load_step<false>(p2 + wide), u128, v128);
        tu = widen_add(tu, u128);
        tv = widen_add(tv, v128);
    }
    *ssd_u = sum_u64(tu);
    *ssd_v = sum_u64(tv);
    _mm256_zeroupper();
}
