// The integral-image row members for the MMX, SSE2, SSSE3, SSE4.1, AVX and
// AVX2 units. Every member covers the whole stride, which must be a
// multiple of 16 elements: the values at x >= stride - 8 (stride - 4 for
// the 4-wide horizontal pass) come from samples and sums beyond the
// meaningful area, and nothing past the row is written. The horizontal
// members read up to 8 samples past the row; the 4-wide vertical members
// read the 8-wide row's first four values of the row after each row they
// read. Sums wrap modulo 2^16 as the portable kernels' do. Internal to each
// unit.
#ifndef YATZ_COMMON_X86_MC_INTEGRAL_H
#define YATZ_COMMON_X86_MC_INTEGRAL_H

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__SSSE3__)
#include <tmmintrin.h>
#endif
#if defined(__SSE4_1__)
#include <smmintrin.h>
#endif
#if defined(__AVX2__)
#include <immintrin.h>
#endif

#include <cstdint>

#include "yatz/common/x86/mc.h"
#if !defined(__SSE2__)
#include "yatz/common/x86/mc-mmx.h"
#endif

namespace {

#if defined(__SSE2__)

inline __m128i load_sums(const uint16_t* p)
{
    return _mm_loadu_si128((const __m128i*)p);
}

inline void store_sums(uint16_t* p, __m128i v)
{
    _mm_storeu_si128((__m128i*)p, v);
}

#endif

#if defined(__SSE4_1__) && YATZ_BIT_DEPTH == 8

// The N-sample sums starting at the first eight samples of p: mpsadbw
// against zero, plus the same from sample 4 on for N = 8.
template<int N>
inline __m128i row_sums8(const pixel* p)
{
    const __m128i v = _mm_loadu_si128((const __m128i*)p), zero = _mm_setzero_si128();
    const __m128i s = _mm_mpsadbw_epu8(v, zero, 0);
    return N == 4 ? s : _mm_add_epi16(s, _mm_mpsadbw_epu8(v, zero, 4));
}

// sum[x] = (pix[x] + ... + pix[x + N - 1]) + sum[x - stride].
template<int N>
void integral_h(uint16_t* sum, pixel* pix, intptr_t stride)
{
    intptr_t x = 0;
#if defined(__AVX2__)
    // The lanes take samples 8 apart, so one mpsadbw gives 16 sums.
    const __m256i zero = _mm256_setzero_si256();
    for (; x + 32 <= stride; x += 32)
        for (int half = 0; half < 32; half += 16) {
            const __m256i v = _mm256_loadu2_m128i((const __m128i*)(pix + x + half + 8), (const __m128i*)(pix + x + half));
            __m256i s = _mm256_mpsadbw_epu8(v, zero, 0);
            if (N == 8)
                s = _mm256_add_epi16(s, _mm256_mpsadbw_epu8(v, zero, 0x24));
            const __m256i above = _mm256_loadu_si256((const __m256i*)(sum + x + half - stride));
            _mm256_storeu_si256((__m256i*)(sum + x + half), _mm256_add_epi16(s, above));
        }
#endif
    for (; x < stride; x += 16) {
        store_sums(sum + x, _mm_add_epi16(row_sums8<N>(pix + x), load_sums(sum + x - stride)));
        store_sums(sum + x + 8, _mm_add_epi16(row_sums8<N>(pix + x + 8), load_sums(sum + x + 8 - stride)));
    }
}

#endif

#if defined(__SSE2__)

// The eight values from x + 4 of a row whose values x and x + 8 are `a`
// and `b`.
inline __m128i from_four(__m128i a, __m128i b)
{
#if defined(__SSSE3__)
    return _mm_alignr_epi8(b, a, 8);
#else
    return _mm_castpd_si128(_mm_shuffle_pd(_mm_castsi128_pd(a), _mm_castsi128_pd(b), 1));
#endif
}

// sum8[x] = sum8[x + 8 stride] - sum8[x].
inline void integral8v(uint16_t* sum8, intptr_t stride)
{
    intptr_t x = 0;
#if defined(__AVX2__)
    for (; x + 32 <= stride; x += 32)
        for (int half = 0; half < 32; half += 16) {
            uint16_t* p = sum8 + x + half;
            const __m256i below = _mm256_loadu_si256((const __m256i*)(p + 8 * stride));
            _mm256_storeu_si256((__m256i*)p, _mm256_sub_epi16(below, _mm256_loadu_si256((const __m256i*)p)));
        }
#endif
    for (; x < stride; x += 8)
        store_sums(sum8 + x, _mm_sub_epi16(load_sums(sum8 + x + 8 * stride), load_sums(sum8 + x)));
}

// sum4[x] = sum8[x + 4 stride] - sum8[x], then sum8[x] = sum8[x + 8 stride]
// + sum8[x + 8 stride + 4] - sum8[x] - sum8[x + 4], forwards: the values
// from x + 4 are read before the step that overwrites them.
inline void integral4v(uint16_t* sum8, uint16_t* sum4, intptr_t stride)
{
    intptr_t x = 0;
#if defined(__AVX2__)
    for (; x + 16 <= stride; x += 16) {
        uint16_t* p = sum8 + x;
        const __m256i top = _mm256_loadu_si256((const __m256i*)p);
        const __m256i top4 = _mm256_loadu_si256((const __m256i*)(p + 4));
        const __m256i mid = _mm256_loadu_si256((const __m256i*)(p + 4 * stride));
        const __m256i low = _mm256_loadu_si256((const __m256i*)(p + 8 * stride));
        const __m256i low4 = _mm256_loadu_si256((const __m256i*)(p + 8 * stride + 4));
        _mm256_storeu_si256((__m256i*)(sum4 + x), _mm256_sub_epi16(mid, top));
        _mm256_storeu_si256((__m256i*)p, _mm256_sub_epi16(_mm256_add_epi16(low, low4), _mm256_add_epi16(top, top4)));
    }
#endif
    for (; x < stride; x += 8) {
        uint16_t* p = sum8 + x;
        const __m128i top = load_sums(p), top4 = from_four(top, load_sums(p + 8));
        const __m128i low = load_sums(p + 8 * stride), low4 = from_four(low, load_sums(p + 8 * stride + 8));
        store_sums(sum4 + x, _mm_sub_epi16(load_sums(p + 4 * stride), top));
        store_sums(p, _mm_sub_epi16(_mm_add_epi16(low, low4), _mm_add_epi16(top, top4)));
    }
}

#else

// The MMX forms of the two vertical passes, four values per register.
inline void integral8v(uint16_t* sum8, intptr_t stride)
{
    for (intptr_t x = 0; x < stride; x += 4)
        store8(sum8 + x, _mm_sub_pi16(load8(sum8 + x + 8 * stride), load8(sum8 + x)));
    _mm_empty();
}

inline void integral4v(uint16_t* sum8, uint16_t* sum4, intptr_t stride)
{
    for (intptr_t x = 0; x < stride; x += 4) {
        uint16_t* p = sum8 + x;
        const __m64 top = load8(p), top4 = load8(p + 4);
        store8(sum4 + x, _mm_sub_pi16(load8(p + 4 * stride), top));
        store8(p, _mm_sub_pi16(_mm_add_pi16(load8(p + 8 * stride), load8(p + 8 * stride + 4)), _mm_add_pi16(top, top4)));
    }
    _mm_empty();
}

#endif

} // namespace

#define YATZ_X86_DEFINE_INTEGRAL_H(sfx)                                                          \
    extern "C" void yatz_integral_init4h_##sfx(uint16_t* sum, pixel* pix, intptr_t stride)       \
    {                                                                                            \
        integral_h<4>(sum, pix, stride);                                                         \
    }                                                                                            \
    extern "C" void yatz_integral_init8h_##sfx(uint16_t* sum, pixel* pix, intptr_t stride)       \
    {                                                                                            \
        integral_h<8>(sum, pix, stride);                                                         \
    }
#define YATZ_X86_DEFINE_INTEGRAL_8H(sfx)                                                         \
    extern "C" void yatz_integral_init8h_##sfx(uint16_t* sum, pixel* pix, intptr_t stride)       \
    {                                                                                            \
        integral_h<8>(sum, pix, stride);                                                         \
    }
#define YATZ_X86_DEFINE_INTEGRAL_4V(sfx)                                                         \
    extern "C" void yatz_integral_init4v_##sfx(uint16_t* sum8, uint16_t* sum4, intptr_t stride)  \
    {                                                                                            \
        integral4v(sum8, sum4, stride);                                                          \
    }
#define YATZ_X86_DEFINE_INTEGRAL_8V(sfx)                                                         \
    extern "C" void yatz_integral_init8v_##sfx(uint16_t* sum8, intptr_t stride)                  \
    {                                                                                            \
        integral8v(sum8, stride);                                                                \
    }

#endif
