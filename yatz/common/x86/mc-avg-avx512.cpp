// Weighted bi-prediction averages with AVX-512 byte multiply-adds, four
// rows per step (heights are multiples of 4): 16-wide rows one per 128-bit
// lane of a 512-bit register, 8-wide rows two per lane of a 256-bit one.
// Exact for weights -63 ... 127 as the SSSE3 loops.
#include "yatz/common/x86/mc-avg.h"

#if YATZ_BIT_DEPTH == 8

#include <immintrin.h>

// Computes weighted averages of 8-bit blocks four rows at a time, 16 or 8 samples wide. Both loops
// gather four rows of each source into one register, interleave the two sources byte by byte,
// multiply-add against the weight pair, round, and pack back to bytes. Interleaving and packing
// stay within 128-bit lanes, so the rows come out where they went in. The unweighted loops named
// in the entries are the AVX2 one for width 16 and the MMX2 one for width 8.
extern "C" void yatz_pixel_avg_weight_w16_avx512(pixel* dst, intptr_t i_dst, pixel* src1, intptr_t i_src1,
                                                 pixel* src2, intptr_t i_src2, int weight, int height)
{
    const __m512i w = _mm512_set1_epi16((short)(((64 - weight) & 0xff) << 8 | (weight & 0xff)));
    const __m512i round = _mm512_set1_epi16(512);
    auto rows4 = [](const pixel* p, intptr_t s) {
        __m512i v = _mm512_castsi128_si512(_mm_loadu_si128((const __m128i*)p));
        v = _mm512_inserti32x4(v, _mm_loadu_si128((const __m128i*)(p + s)), 1);
        v = _mm512_inserti32x4(v, _mm_loadu_si128((const __m128i*)(p + 2 * s)), 2);
        return _mm512_inserti32x4(v, _mm_loadu_si128((const __m128i*)(p + 3 * s)), 3);
    };
    for (int y = 0; y < height; y += 4, dst += 4 * i_dst, src1 += 4 * i_src1, src2 += 4 * i_src2) {
        const __m512i a = rows4(src1, i_src1), b = rows4(src2, i_src2);
        const __m512i lo = _mm512_mulhrs_epi16(_mm512_maddubs_epi16(_mm512_unpacklo_epi8(a, b), w), round);
        const __m512i hi = _mm512_mulhrs_epi16(_mm512_maddubs_epi16(_mm512_unpackhi_epi8(a, b), w), round);
        const __m512i r = _mm512_packus_epi16(lo, hi);
        // Row k of the result lies at out + 16 * k. The 64-byte alignment is required by the
        // 512-bit store and also lets the 128-bit reloads be aligned ones; dst itself may be
        // unaligned.
        alignas(64) uint8_t out[64];
        _mm512_store_si512(out, r);
        for (int k = 0; k < 4; k++)
            _mm_storeu_si128((__m128i*)(dst + k * i_dst), _mm_load_si128((const __m128i*)(out + 16 * k)));
    }
}

extern "C" void yatz_pixel_avg_weight_w8_avx512(pixel* dst, intptr_t i_dst, pixel* src1, intptr_t i_src1,
                                                pixel* src2, intptr_t i_src2, int weight, int height)
{
    // The low byte of each 16-bit unit weighs src1 and the high byte src2, matching the a, b order
    // of the unpacks below. Weight 40 gives the bytes 40 and 24.
    const __m256i w = _mm256_set1_epi16((short)(((64 - weight) & 0xff) << 8 | (weight & 0xff)));
    const __m256i round = _mm256_set1_epi16(512);
    // Rows 0 and 1 share the low lane and rows 2 and 3 the high lane. The 8-byte loads keep the
    // reads inside the 8 samples of a row.
    auto rows4 = [](const pixel* p, intptr_t s) {
        const __m128i r01 = _mm_unpacklo_epi64(_mm_loadl_epi64((const __m128i*)p),
                                               _mm_loadl_epi64((const __m128i*)(p + s)));
        const __m128i r23 = _mm_unpacklo_epi64(_mm_loadl_epi64((const __m128i*)(p + 2 * s)),
                                               _mm_loadl_epi64((const __m128i*)(p + 3 * s)));
        return _mm256_inserti128_si256(_mm256_castsi128_si256(r01), r23, 1);
    };
    // A pass reads and writes four rows whatever is left of height, so the 8x4 entry needs exactly
    // one pass.
    for (int y = 0; y < height; y += 4, dst += 4 * i_dst, src1 += 4 * i_src1, src2 += 4 * i_src2) {
        const __m256i a = rows4(src1, i_src1), b = rows4(src2, i_src2);
        // Per lane: unpacklo holds the first row's pairs, unpackhi the second's.
        const __m256i lo = _mm256_mulhrs_epi16(_mm256_maddubs_epi16(_mm256_unpacklo_epi8(a, b), w), round);
        const __m256i hi = _mm256_mulhrs_epi16(_mm256_maddubs_epi16(_mm256_unpackhi_epi8(a, b), w), round);
        const __m256i r = _mm256_packus_epi16(lo, hi);
        // Packing lo before hi leaves a lane's first row in its low 8 bytes and its second row in
        // the high 8. storel writes the low half, so unpackhi_epi64 first moves the second row
        // down.
        const __m128i r01 = _mm256_castsi256_si128(r), r23 = _mm256_extracti128_si256(r, 1);
        _mm_storel_epi64((__m128i*)dst, r01);
        _mm_storel_epi64((__m128i*)(dst + i_dst), _mm_unpackhi_epi64(r01, r01));
        _mm_storel_epi64((__m128i*)(dst + 2 * i_dst), r23);
        _mm_storel_epi64((__m128i*)(dst + 3 * i_dst), _mm_unpackhi_epi64(r23, r23));
    }
}

YATZ_X86_AVG_ENTRY(16, 16, avx512, yatz_pixel_avg_w16_avx2, yatz_pixel_avg_weight_w16_avx512)
YATZ_X86_AVG_ENTRY(16, 8, avx512, yatz_pixel_avg_w16_avx2, yatz_pixel_avg_weight_w16_avx512)
YATZ_X86_AVG_ENTRY(8, 16, avx512, yatz_pixel_avg_w8_mmx2, yatz_pixel_avg_weight_w8_avx512)
YATZ_X86_AVG_ENTRY(8, 8, avx512, yatz_pixel_avg_w8_mmx2, yatz_pixel_avg_weight_w8_avx512)
YATZ_X86_AVG_ENTRY(8, 4, avx512, yatz_pixel_avg_w8_mmx2, yatz_pixel_avg_weight_w8_avx512)

#endif
