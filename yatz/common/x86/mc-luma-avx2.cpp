// Two-source averages on 256-bit AVX2 registers and the AVX2 luma wrappers
// (8-bit: get_ref only).
#include "yatz/common/x86/mc-luma.h"

#include <immintrin.h>

#include <cstring>

namespace {

inline __m256i avg(__m256i a, __m256i b)
{
#if YATZ_BIT_DEPTH == 8
    return _mm256_avg_epu8(a, b);
#else
    return _mm256_avg_epu16(a, b);
#endif
}

} // namespace

extern "C" {

#if YATZ_BIT_DEPTH == 8
// 32 bytes read from each source and written to a 32-byte-aligned destination.
void yatz_pixel_avg2_w20_avx2(pixel* dst, intptr_t i_dst, pixel* src1, intptr_t i_src, pixel* src2, int height)
{
    for (int y = 0; y < height; y++, dst += i_dst, src1 += i_src, src2 += i_src)
        _mm256_store_si256((__m256i*)dst, avg(_mm256_loadu_si256((const __m256i*)src1),
                                              _mm256_loadu_si256((const __m256i*)src2)));
}
#else
void yatz_pixel_avg2_w16_avx2(pixel* dst, intptr_t i_dst, pixel* src1, intptr_t i_src, pixel* src2, int height)
{
    for (int y = 0; y < height; y++, dst += i_dst, src1 += i_src, src2 += i_src)
        _mm256_storeu_si256((__m256i*)dst, avg(_mm256_loadu_si256((const __m256i*)src1),
                                               _mm256_loadu_si256((const __m256i*)src2)));
}

void yatz_pixel_avg2_w18_avx2(pixel* dst, intptr_t i_dst, pixel* src1, intptr_t i_src, pixel* src2, int height)
{
    for (int y = 0; y < height; y++, dst += i_dst, src1 += i_src, src2 += i_src) {
        _mm256_storeu_si256((__m256i*)dst, avg(_mm256_loadu_si256((const __m256i*)src1),
                                               _mm256_loadu_si256((const __m256i*)src2)));
        int a, b;
        memcpy(&a, src1 + 16, 4);
        memcpy(&b, src2 + 16, 4);
        const int v = _mm_cvtsi128_si32(_mm_avg_epu16(_mm_cvtsi32_si128(a), _mm_cvtsi32_si128(b)));
        memcpy(dst + 16, &v, 4);
    }
}
#endif

}

#if YATZ_BIT_DEPTH == 8
const yatz_avg2_fn yatz_pixel_avg_wtab_avx2[6] = {nullptr,
                                                  yatz_pixel_avg2_w4_mmx2,
                                                  yatz_pixel_avg2_w8_mmx2,
                                                  yatz_pixel_avg2_w16_sse2,
                                                  yatz_pixel_avg2_w16_sse2,
                                                  yatz_pixel_avg2_w20_avx2};
YATZ_X86_DEFINE_GET_REF(avx2, yatz_pixel_avg_wtab_avx2)
#else
const yatz_avg2_fn yatz_pixel_avg_wtab_avx2[6] = {nullptr,
                                                  yatz_pixel_avg2_w4_mmx2,
                                                  yatz_pixel_avg2_w8_sse2,
                                                  yatz_pixel_avg2_w16_avx2,
                                                  yatz_pixel_avg2_w16_avx2,
                                                  yatz_pixel_avg2_w18_avx2};
YATZ_X86_DEFINE_LUMA(avx2, yatz_pixel_avg_wtab_avx2, yatz_mc_copy_wtab_avx)
#endif
