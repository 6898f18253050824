// Two-source averages on 256-bit AVX2 registers and the AVX2 luma wrappers
// (8-bit: get_ref only), get_ref with its common case averaged in place.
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

inline __m128i avg128(__m128i a, __m128i b)
{
#if YATZ_BIT_DEPTH == 8
    return _mm_avg_epu8(a, b);
#else
    return _mm_avg_epu16(a, b);
#endif
}

// One row of BYTES (8, 16 or 32) averaged and stored; a 16- or 32-byte
// row is stored aligned when ALIGNED.
template<int BYTES, bool ALIGNED>
inline void avg_row(pixel* dst, const pixel* src1, const pixel* src2)
{
    if (BYTES == 8) {
        _mm_storel_epi64((__m128i*)dst,
                         avg128(_mm_loadl_epi64((const __m128i*)src1), _mm_loadl_epi64((const __m128i*)src2)));
    } else if (BYTES == 16) {
        const __m128i v = avg128(_mm_loadu_si128((const __m128i*)src1), _mm_loadu_si128((const __m128i*)src2));
        if (ALIGNED)
            _mm_store_si128((__m128i*)dst, v);
        else
            _mm_storeu_si128((__m128i*)dst, v);
    } else {
        const __m256i v = avg(_mm256_loadu_si256((const __m256i*)src1), _mm256_loadu_si256((const __m256i*)src2));
        if (ALIGNED)
            _mm256_store_si256((__m256i*)dst, v);
        else
            _mm256_storeu_si256((__m256i*)dst, v);
    }
}

// `height` rows; the heights of whole partitions run as straight code.
template<int BYTES, bool ALIGNED>
inline void avg_block(pixel* dst, intptr_t i_dst, const pixel* src1, const pixel* src2, intptr_t i_src, int height)
{
    if (height == 16) {
        #pragma GCC unroll 16
        for (int y = 0; y < 16; y++)
            avg_row<BYTES, ALIGNED>(dst + y * i_dst, src1 + y * i_src, src2 + y * i_src);
        return;
    }
    if (height == 8) {
        #pragma GCC unroll 8
        for (int y = 0; y < 8; y++)
            avg_row<BYTES, ALIGNED>(dst + y * i_dst, src1 + y * i_src, src2 + y * i_src);
        return;
    }
    for (int y = 0; y < height; y++, dst += i_dst, src1 += i_src, src2 += i_src)
        avg_row<BYTES, ALIGNED>(dst, src1, src2);
}

} // namespace

// Most calls of the motion search are unweighted: full and half positions
// hand back the plane, quarter positions of widths 8, 12 and 16 average
// here, reading and writing the same bytes as the table's member of their
// class. That saves the second call, whose argument copies and height
// dispatch cost about as much as averaging an 8x8 block.
extern "C" pixel* yatz_get_ref_avx2(pixel* dst, intptr_t* i_dst, pixel** src, intptr_t i_src, int mvx, int mvy,
                                    int width, int height, const yatz_weight* weight)
{
    const int q = ((mvy & 3) << 2) + (mvx & 3);
    const int cls = width >> 2;
    if (weight->weight_kernels || ((q & 5) && (cls < 2 || cls > 4)))
    {
        const LumaArgs a{yatz_pixel_avg_wtab_avx2, nullptr, dst, *i_dst, i_dst, src, i_src, mvx, mvy, width, height,
                         weight};
        return luma_by_address(&a);
    }
    // The source offsets of the shared wrapper.
    pixel* src1 = src[yatz_hpel_ref0[q]] + (intptr_t)((mvy + 1) >> 2) * i_src + (mvx >> 2);
    if (!(q & 5)) {
        *i_dst = i_src;
        return src1;
    }
    const pixel* src2 = src[yatz_hpel_ref1[q]] + (intptr_t)(mvy >> 2) * i_src + ((mvx + 1) >> 2);
    const intptr_t stride = *i_dst;
#if YATZ_BIT_DEPTH == 8
    if (cls == 2)
        avg_block<8, false>(dst, stride, src1, src2, i_src, height);
    else
        avg_block<16, true>(dst, stride, src1, src2, i_src, height);
#else
    if (cls == 2)
        avg_block<16, false>(dst, stride, src1, src2, i_src, height);
    else
        avg_block<32, false>(dst, stride, src1, src2, i_src, height);
#endif
    return dst;
}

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
#else
const yatz_avg2_fn yatz_pixel_avg_wtab_avx2[6] = {nullptr,
                                                  yatz_pixel_avg2_w4_mmx2,
                                                  yatz_pixel_avg2_w8_sse2,
                                                  yatz_pixel_avg2_w16_avx2,
                                                  yatz_pixel_avg2_w16_avx2,
                                                  yatz_pixel_avg2_w18_avx2};
YATZ_X86_DEFINE_MC_LUMA(avx2, yatz_pixel_avg_wtab_avx2, yatz_mc_copy_wtab_avx)
#endif
