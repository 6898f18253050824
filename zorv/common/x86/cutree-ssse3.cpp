// The CU-tree 8.8 fixed-point conversions, SSSE3 set, eight values per step
// on 16-byte aligned arrays. Pack: x * 256 truncated to int32, packed to
// 16 bits with signed saturation (so |x| >= 128 saturates inside a group of
// eight); the count mod 8 values left are converted one at a time keeping
// the low 16 bits, as the portable kernel does. Unpack: each word in the
// upper half of a 32-bit lane, shifted down arithmetically, converted and
// multiplied by 1/256, which is exact.
#include "zorv/common/x86/cutree.h"

#include <tmmintrin.h>

namespace zorv {

void zorv_cutree_fix8_pack_ssse3(uint16_t* dst, const double* src, int count)
{
    const __m128d scale = _mm_set1_pd(256.0);
    int i = 0;
    for (; i + 8 <= count; i += 8)
    {
        __m128i q[4];
        for (int k = 0; k < 4; k++)
            q[k] = _mm_cvttpd_epi32(_mm_mul_pd(_mm_load_pd(src + i + 2 * k), scale));
        const __m128i lo = _mm_unpacklo_epi64(q[0], q[1]), hi = _mm_unpacklo_epi64(q[2], q[3]);
        _mm_store_si128((__m128i*)(dst + i), _mm_packs_epi32(lo, hi));
    }
    for (; i < count; i++)
    {
        double v = src[i] * 256.0;
        v = v < -2147483648.0 ? -2147483648.0 : v > 2147483647.0 ? 2147483647.0 : v;
        dst[i] = (uint16_t)(int32_t)v;
    }
}

void zorv_cutree_fix8_unpack_ssse3(double* dst, const uint16_t* src, int count)
{
    const __m128d inv256 = _mm_set1_pd(1.0 / 256);
    const __m128i zero = _mm_setzero_si128();
    int i = 0;
    for (; i + 8 <= count; i += 8)
    {
        const __m128i w = _mm_load_si128((const __m128i*)(src + i));
        const __m128i lo = _mm_srai_epi32(_mm_unpacklo_epi16(zero, w), 16);
        const __m128i hi = _mm_srai_epi32(_mm_unpackhi_epi16(zero, w), 16);
        _mm_store_pd(dst + i, _mm_mul_pd(_mm_cvtepi32_pd(lo), inv256));
        _mm_store_pd(dst + i + 2, _mm_mul_pd(_mm_cvtepi32_pd(_mm_unpackhi_epi64(lo, lo)), inv256));
        _mm_store_pd(dst + i + 4, _mm_mul_pd(_mm_cvtepi32_pd(hi), inv256));
        _mm_store_pd(dst + i + 6, _mm_mul_pd(_mm_cvtepi32_pd(_mm_unpackhi_epi64(hi, hi)), inv256));
    }
    for (; i < count; i++)
        dst[i] = (int16_t)src[i] / 256.0;
}

} // namespace zorv
