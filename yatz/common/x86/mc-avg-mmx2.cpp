// Bi-prediction averages on the MMX registers: pavgb / pavgw for the plain
// average; the weighted one in 16-bit products (8-bit samples: exact for
// weights -64 ... 128) or in 32-bit pair sums (pmaddwd, high depth).
#include "yatz/common/x86/mc-avg.h"

#include "yatz/common/x86/mc-mmx.h"

#include <xmmintrin.h>

#include <cstring>

namespace {

#if YATZ_BIT_DEPTH == 8

// Four samples of each source, weighted, as four 16-bit results.
inline __m64 weigh4(__m64 a, __m64 b, __m64 wa, __m64 wb)
{
    const __m64 zero = _mm_setzero_si64();
    // Low 16-bit products suffice because the sum fits a signed word over the stated weights: at
    // weight 128 the largest is 255 * 128 = 32640, or 32672 with the rounding term. At weight 129
    // it would already wrap. The result may be negative or above 255; the callers clip it when
    // packing.
    const __m64 s = _mm_add_pi16(_mm_mullo_pi16(_mm_unpacklo_pi8(a, zero), wa),
                                 _mm_mullo_pi16(_mm_unpacklo_pi8(b, zero), wb));
    return _mm_srai_pi16(_mm_add_pi16(s, _mm_set1_pi16(32)), 6);
}

template<int W>
void plain(pixel* dst, intptr_t i_dst, const pixel* a, intptr_t ia, const pixel* b, intptr_t ib, int height)
{
    for (int y = 0; y < height; y++, dst += i_dst, a += ia, b += ib) {
        // A register holds eight samples, so width 4 needs its own path; the loop below would
        // touch four samples past the row.
        if (W == 4)
            store4(dst, _mm_avg_pu8(load4(a), load4(b)));
        else
            for (int x = 0; x < W; x += 8)
                store8(dst + x, _mm_avg_pu8(load8(a + x), load8(b + x)));
    }
}

template<int W>
void weighted(pixel* dst, intptr_t i_dst, const pixel* a, intptr_t ia, const pixel* b, intptr_t ib, int weight,
              int height)
{
    // The two weights add up to 64, so equal samples pass through unchanged: (64 * a + 32) >> 6 =
    // a.
    const __m64 wa = _mm_set1_pi16((short)weight), wb = _mm_set1_pi16((short)(64 - weight));
    for (int y = 0; y < height; y++, dst += i_dst, a += ia, b += ib) {
        if (W == 4) {
            const __m64 r = weigh4(load4(a), load4(b), wa, wb);
            store4(dst, _mm_packs_pu16(r, r));
        } else {
            for (int x = 0; x < W; x += 8) {
                const __m64 va = load8(a + x), vb = load8(b + x);
                const __m64 lo = weigh4(va, vb, wa, wb);
                // weigh4 widens the low four bytes of its operands, so the upper four samples are
                // shifted down first.
                const __m64 hi = weigh4(_mm_srli_si64(va, 32), _mm_srli_si64(vb, 32), wa, wb);
                // The unsigned saturation of the pack is the clip to 0 ... 255.
                store8(dst + x, _mm_packs_pu16(lo, hi));
            }
        }
    }
}

#else

// Four samples of each source, weighted and clipped to 0 ... 1023.
inline __m64 weigh4(__m64 a, __m64 b, __m64 w)
{
    const __m64 round = _mm_set1_pi32(32);
    // Products of 10-bit samples outgrow 16 bits (1023 * 40 = 40920), hence pmaddwd on interleaved
    // a, b words, which adds each pair in 32 bits.
    const __m64 lo = _mm_srai_pi32(_mm_add_pi32(_mm_madd_pi16(_mm_unpacklo_pi16(a, b), w), round), 6);
    const __m64 hi = _mm_srai_pi32(_mm_add_pi32(_mm_madd_pi16(_mm_unpackhi_pi16(a, b), w), round), 6);
    // The pack saturates to the signed 16-bit range, which is wider than a sample, so the clip
    // needs its own min and max. At weight 128, samples 1023 and 0 give 2046, clipped to 1023.
    return _mm_min_pi16(_mm_max_pi16(_mm_packs_pi32(lo, hi), _mm_setzero_si64()), _mm_set1_pi16(YATZ_PIXEL_MAX));
}

// Samples take 16 bits here, so four fill a register and width 4 needs no separate path.
template<int W>
void plain(pixel* dst, intptr_t i_dst, const pixel* a, intptr_t ia, const pixel* b, intptr_t ib, int height)
{
    for (int y = 0; y < height; y++, dst += i_dst, a += ia, b += ib)
        for (int x = 0; x < W; x += 4)
            store8(dst + x, _mm_avg_pu16(load8(a + x), load8(b + x)));
}

template<int W>
void weighted(pixel* dst, intptr_t i_dst, const pixel* a, intptr_t ia, const pixel* b, intptr_t ib, int weight,
              int height)
{
    // Low word for source 1, high word for source 2. The casts through uint16_t keep the sign bits
    // of a negative weight out of the upper word: weight -10 gives 0x004afff6.
    const __m64 w = _mm_set1_pi32((int)((uint32_t)(uint16_t)weight | (uint32_t)(uint16_t)(64 - weight) << 16));
    for (int y = 0; y < height; y++, dst += i_dst, a += ia, b += ib)
        for (int x = 0; x < W; x += 4)
            store8(dst + x, weigh4(load8(a + x), load8(b + x), w));
}

#endif

} // namespace

// Defines the plain and the weighted loop of one width with C linkage. The plain one leaves its
// weight parameter unnamed so that both have the same signature.
#define LOOPS(W)                                                                                              \
    extern "C" void yatz_pixel_avg_w##W##_mmx2(pixel* dst, intptr_t i_dst, pixel* src1, intptr_t i_src1,      \
                                               pixel* src2, intptr_t i_src2, int, int height)                 \
    {                                                                                                         \
        plain<W>(dst, i_dst, src1, i_src1, src2, i_src2, height);                                             \
    }                                                                                                         \
    extern "C" void yatz_pixel_avg_weight_w##W##_mmx2(pixel* dst, intptr_t i_dst, pixel* src1, intptr_t i_src1, \
                                                      pixel* src2, intptr_t i_src2, int weight, int height)   \
    {                                                                                                         \
        weighted<W>(dst, i_dst, src1, i_src1, src2, i_src2, weight, height);                                  \
    }
// In 8-bit builds the entries of the SSE2, SSSE3 and AVX-512 units refer to some of these plain
// loops by name, so renaming them affects those units.
LOOPS(4)
LOOPS(8)
LOOPS(16)

#define ENTRY(W, H) YATZ_X86_AVG_ENTRY(W, H, mmx2, yatz_pixel_avg_w##W##_mmx2, yatz_pixel_avg_weight_w##W##_mmx2)
ENTRY(16, 16)
ENTRY(16, 8)
ENTRY(8, 16)
ENTRY(8, 8)
ENTRY(8, 4)
ENTRY(4, 16)
ENTRY(4, 8)
ENTRY(4, 4)
ENTRY(4, 2)
