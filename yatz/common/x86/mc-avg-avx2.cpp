// The 16-wide bi-prediction averages on 256-bit registers (AVX2): two rows
// per register, the weighted form by byte multiply-adds as the SSSE3 loops
// (exact for weights -63 ... 127).
#include "yatz/common/x86/mc-avg.h"

#if YATZ_BIT_DEPTH == 8

#include <immintrin.h>

namespace {

// Averages 16-wide 8-bit blocks from two sources, two rows a pass. rows2 puts one row in each
// 128-bit lane, the loops average or weigh both lanes at once, and store2 writes the lanes back as
// two rows. Neither loop handles a leftover row, so a height of 7 would write 8 rows.
inline __m256i rows2(const pixel* p, intptr_t stride)
{
    return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128((const __m128i*)p)),
                                   _mm_loadu_si128((const __m128i*)(p + stride)), 1);
}

inline void store2(pixel* p, intptr_t stride, __m256i v)
{
    _mm_storeu_si128((__m128i*)p, _mm256_castsi256_si128(v));
    _mm_storeu_si128((__m128i*)(p + stride), _mm256_extracti128_si256(v, 1));
}

} // namespace

// Heights are even.
extern "C" void yatz_pixel_avg_w16_avx2(pixel* dst, intptr_t i_dst, pixel* src1, intptr_t i_src1, pixel* src2,
                                        intptr_t i_src2, int, int height)
{
    for (int y = 0; y < height; y += 2, dst += 2 * i_dst, src1 += 2 * i_src1, src2 += 2 * i_src2)
        store2(dst, i_dst, _mm256_avg_epu8(rows2(src1, i_src1), rows2(src2, i_src2)));
}

extern "C" void yatz_pixel_avg_weight_w16_avx2(pixel* dst, intptr_t i_dst, pixel* src1, intptr_t i_src1,
                                               pixel* src2, intptr_t i_src2, int weight, int height)
{
    const __m256i w = _mm256_set1_epi16((short)(((64 - weight) & 0xff) << 8 | (weight & 0xff)));
    // A multiplier, not an addend: mulhrs gives (x * 512 + 16384) >> 15, which equals (x + 32) >>
    // 6. With weight 40, samples 101 and 20 give 4040 + 480 = 4520, then 71.
    const __m256i round = _mm256_set1_epi16(512);
    for (int y = 0; y < height; y += 2, dst += 2 * i_dst, src1 += 2 * i_src1, src2 += 2 * i_src2) {
        const __m256i a = rows2(src1, i_src1), b = rows2(src2, i_src2);
        const __m256i lo = _mm256_mulhrs_epi16(_mm256_maddubs_epi16(_mm256_unpacklo_epi8(a, b), w), round);
        const __m256i hi = _mm256_mulhrs_epi16(_mm256_maddubs_epi16(_mm256_unpackhi_epi8(a, b), w), round);
        // Unpack and pack both work within a lane, so the samples return to their row order
        // without a permute.
        store2(dst, i_dst, _mm256_packus_epi16(lo, hi));
    }
}

YATZ_X86_AVG_ENTRY(16, 16, avx2, yatz_pixel_avg_w16_avx2, yatz_pixel_avg_weight_w16_avx2)
YATZ_X86_AVG_ENTRY(16, 8, avx2, yatz_pixel_avg_w16_avx2, yatz_pixel_avg_weight_w16_avx2)

#endif
