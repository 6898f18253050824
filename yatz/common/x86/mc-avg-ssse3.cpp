// Weighted bi-prediction averages with byte multiply-adds (SSSE3): the
// sources interleaved byte by byte against the signed byte pair
// (weight, 64 - weight), rounded by pmulhrsw with 512 ((x + 32) >> 6).
// Both bytes must be signed bytes: exact for weights -63 ... 127.
#include "yatz/common/x86/mc-avg.h"

#if YATZ_BIT_DEPTH == 8

#include <tmmintrin.h>

#include <cstring>

namespace {

// Computes weighted averages of 8-bit blocks 4, 8 or 16 samples wide, one row a pass. The weight
// pair is built once per block; for each row the two sources are interleaved, passed through weigh
// and packed to bytes with saturation. Source 1 has to be the first unpack operand, because its
// weight sits in the low byte of the pair. The entries take their plain averages from the SSE2 and
// MMX2 units.
inline __m128i weights(int weight)
{
    return _mm_set1_epi16((short)(((64 - weight) & 0xff) << 8 | (weight & 0xff)));
}

// maddubs reads its first operand as unsigned and its second as signed, so pairs and w cannot be
// swapped. It also saturates at 16 bits, which the stated weights do not reach: the extremes are
// 255 * 127 = 32385 and 255 * -63 = -16065.
inline __m128i weigh(__m128i pairs, __m128i w)
{
    return _mm_mulhrs_epi16(_mm_maddubs_epi16(pairs, w), _mm_set1_epi16(512));
}

template<int W>
void weighted(pixel* dst, intptr_t i_dst, const pixel* a, intptr_t ia, const pixel* b, intptr_t ib, int weight,
              int height)
{
    const __m128i w = weights(weight);
    for (int y = 0; y < height; y++, dst += i_dst, a += ia, b += ib) {
        if (W == 4) {
            // memcpy moves exactly four bytes with no demand on alignment, so nothing beyond the
            // 4-wide row is read or written.
            int va, vb;
            memcpy(&va, a, 4);
            memcpy(&vb, b, 4);
            const __m128i r = weigh(_mm_unpacklo_epi8(_mm_cvtsi32_si128(va), _mm_cvtsi32_si128(vb)), w);
            const int out = _mm_cvtsi128_si32(_mm_packus_epi16(r, r));
            memcpy(dst, &out, 4);
        } else if (W == 8) {
            const __m128i r = weigh(_mm_unpacklo_epi8(_mm_loadl_epi64((const __m128i*)a),
                                                      _mm_loadl_epi64((const __m128i*)b)), w);
            _mm_storel_epi64((__m128i*)dst, _mm_packus_epi16(r, r));
        } else {
            const __m128i va = _mm_loadu_si128((const __m128i*)a), vb = _mm_loadu_si128((const __m128i*)b);
            // Low and high halves are weighed apart since eight pairs fill a register. The pack
            // clips: at weight 127, samples 255 and 0 give 506, stored as 255, and samples 0 and
            // 255 give -251, stored as 0.
            _mm_storeu_si128((__m128i*)dst, _mm_packus_epi16(weigh(_mm_unpacklo_epi8(va, vb), w),
                                                             weigh(_mm_unpackhi_epi8(va, vb), w)));
        }
    }
}

} // namespace

// Gives one width of the template a C-linkage name for the entries below to refer to.
#define WEIGHTED_LOOP(W)                                                                                        \
    extern "C" void yatz_pixel_avg_weight_w##W##_ssse3(pixel* dst, intptr_t i_dst, pixel* src1, intptr_t i_src1, \
                                                       pixel* src2, intptr_t i_src2, int weight, int height)    \
    {                                                                                                           \
        weighted<W>(dst, i_dst, src1, i_src1, src2, i_src2, weight, height);                                    \
    }
WEIGHTED_LOOP(4)
WEIGHTED_LOOP(8)
WEIGHTED_LOOP(16)

YATZ_X86_AVG_ENTRY(16, 16, ssse3, yatz_pixel_avg_w16_plain_sse2_internal, yatz_pixel_avg_weight_w16_ssse3)
YATZ_X86_AVG_ENTRY(16, 8, ssse3, yatz_pixel_avg_w16_plain_sse2_internal, yatz_pixel_avg_weight_w16_ssse3)
YATZ_X86_AVG_ENTRY(8, 16, ssse3, yatz_pixel_avg_w8_mmx2, yatz_pixel_avg_weight_w8_ssse3)
YATZ_X86_AVG_ENTRY(8, 8, ssse3, yatz_pixel_avg_w8_mmx2, yatz_pixel_avg_weight_w8_ssse3)
YATZ_X86_AVG_ENTRY(8, 4, ssse3, yatz_pixel_avg_w8_mmx2, yatz_pixel_avg_weight_w8_ssse3)
YATZ_X86_AVG_ENTRY(4, 16, ssse3, yatz_pixel_avg_w4_mmx2, yatz_pixel_avg_weight_w4_ssse3)
YATZ_X86_AVG_ENTRY(4, 8, ssse3, yatz_pixel_avg_w4_mmx2, yatz_pixel_avg_weight_w4_ssse3)
YATZ_X86_AVG_ENTRY(4, 4, ssse3, yatz_pixel_avg_w4_mmx2, yatz_pixel_avg_weight_w4_ssse3)
YATZ_X86_AVG_ENTRY(4, 2, ssse3, yatz_pixel_avg_w4_mmx2, yatz_pixel_avg_weight_w4_ssse3)

#endif
