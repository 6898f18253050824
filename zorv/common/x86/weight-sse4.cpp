// Explicit weighted prediction, SSE4.1. Both kernels pack their 32-bit
// results with signed and then unsigned saturation, which together clip to
// 0..255.
//
// weight_pp: each pixel, zero-extended, is interleaved with 1 and
// multiplied-added against the pair (weight << 6, round), so the product and
// the rounding come from one instruction: weight 0..511, round 0..32767, the
// width a positive multiple of 16 (no tail). 8 pixels per half, 8-byte loads
// and stores.
//
// weight_sp: s + 8192 leaves int16 for the filters' values, so it is formed
// in 32 bits before the multiply; 8 samples per step from one 16-byte load,
// so a row is read up to its width rounded up to 8; only the width is stored
// (the even remainders 6, 4 and 2 as 4 + 2, 4 and 2 bytes).
#include "zorv/common/x86/residual.h"

#include "zorv/common/x86/simdhelpers.h"

#include <smmintrin.h>

namespace zorv {
namespace {

inline __m128i weightHalf(const pixel* src, __m128i factor, __m128i ones, __m128i shift, __m128i offset)
{
    const __m128i p = _mm_cvtepu8_epi16(load8Bytes(src));
    const __m128i lo = _mm_add_epi32(_mm_sra_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(p, ones), factor), shift), offset);
    const __m128i hi = _mm_add_epi32(_mm_sra_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(p, ones), factor), shift), offset);
    const __m128i words = _mm_packs_epi32(lo, hi);
    return _mm_packus_epi16(words, words);
}

} // namespace

void zorv_weight_pp_sse4(const pixel* src, pixel* dst, int stride, int width, int height, int w0, int round, int shift,
                         int offset)
{
    const __m128i factor = _mm_set1_epi32((int32_t)(((uint32_t)round << 16) | (uint32_t)(w0 << 6)));
    const __m128i ones = _mm_load_si128((const __m128i*)zorv_pw_1);
    const __m128i k = _mm_cvtsi32_si128(shift);
    const __m128i off = _mm_set1_epi32(offset);
    for (int y = 0; y < height; y++, src += stride, dst += stride)
        for (int x = 0; x < width; x += 16)
        {
            _mm_storel_epi64((__m128i*)(dst + x), weightHalf(src + x, factor, ones, k, off));
            _mm_storel_epi64((__m128i*)(dst + x + 8), weightHalf(src + x + 8, factor, ones, k, off));
        }
}

void zorv_weight_sp_sse4(const int16_t* src, pixel* dst, int srcStride, int dstStride, int width, int height, int w0,
                         int round, int shift, int offset)
{
    const __m128i weight = _mm_set1_epi32(w0);
    const __m128i rounding = _mm_set1_epi32(round + 8192 * w0); // (s + 8192) w + round = s w + (8192 w + round)
    const __m128i k = _mm_cvtsi32_si128(shift);
    const __m128i off = _mm_set1_epi32(offset);
    for (int y = 0; y < height; y++, src += srcStride, dst += dstStride)
        for (int x = 0; x < width; x += 8)
        {
            const __m128i s = _mm_loadu_si128((const __m128i*)(src + x));
            const __m128i lo = _mm_mullo_epi32(_mm_cvtepi16_epi32(s), weight);
            const __m128i hi = _mm_mullo_epi32(_mm_cvtepi16_epi32(_mm_srli_si128(s, 8)), weight);
            const __m128i words = _mm_packs_epi32(_mm_add_epi32(_mm_sra_epi32(_mm_add_epi32(lo, rounding), k), off),
                                                  _mm_add_epi32(_mm_sra_epi32(_mm_add_epi32(hi, rounding), k), off));
            const __m128i bytes = _mm_packus_epi16(words, words);
            const int left = width - x;
            if (left >= 8)
                _mm_storel_epi64((__m128i*)(dst + x), bytes);
            else
            {
                if (left >= 4)
                    store4Bytes(dst + x, _mm_cvtsi128_si32(bytes));
                if (left & 2)
                {
                    const uint16_t pair = (uint16_t)_mm_cvtsi128_si32(left & 4 ? _mm_srli_si128(bytes, 4) : bytes);
                    memcpy(dst + x + (left & 4), &pair, 2);
                }
            }
        }
}

} // namespace zorv
