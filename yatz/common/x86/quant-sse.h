// Quantisation on 128-bit registers for the units of SSE2 and above, and on
// 256-bit registers in the AVX2 unit: the same code built with each set's
// flags. yatz: 16-bit lanes, SSE2 with sign masks and (c ^ m) - m, SSSE3
// and above with pabsw and psignw, unsigned saturating bias, pmulhuw.
// yatz10: 32-bit lanes, |c| + f without saturation, the low 32 bits of the
// product (pmuludq pairs before SSE4.1, pmulld from it) shifted right by
// 16, the sign put back. Non-zero tests: a bytewise compare with zero
// before SSE4.1, ptest from it; the four blocks of quant_4x4x4 packed down
// to one 32-bit lane each and compared together. Internal to each unit.
#ifndef YATZ_COMMON_X86_QUANT_SSE_H
#define YATZ_COMMON_X86_QUANT_SSE_H

#include "yatz/common/x86/quant-define.h"

#include <emmintrin.h>
#if defined(__SSSE3__)
#include <tmmintrin.h>
#endif
#if defined(__SSE4_1__)
#include <smmintrin.h>
#endif
#if defined(__AVX2__)
#include <immintrin.h>
#endif

namespace {

struct Q128
{
    typedef __m128i V;
    static const int kLanes = 16 / (int)sizeof(dctcoef);
    static V load(const void* p) { return _mm_loadu_si128((const __m128i*)p); }
    static void store(void* p, V v) { _mm_storeu_si128((__m128i*)p, v); }
    static V orv(V a, V b) { return _mm_or_si128(a, b); }
    static V zero() { return _mm_setzero_si128(); }
    static int nonzero(V v)
    {
#if defined(__SSE4_1__)
        return !_mm_testz_si128(v, v);
#else
        return _mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_setzero_si128())) != 0xffff;
#endif
    }
    // Bit b set when v[b] has a non-zero lane: signed saturating packs keep
    // a lane non-zero, so two rounds leave one 32-bit lane per vector.
    static int nonzero4(V v0, V v1, V v2, V v3)
    {
#if YATZ_BIT_DEPTH == 8
        const V p01 = _mm_packs_epi16(v0, v1), p23 = _mm_packs_epi16(v2, v3);
#else
        const V p01 = _mm_packs_epi32(v0, v1), p23 = _mm_packs_epi32(v2, v3);
#endif
        const V zero = _mm_cmpeq_epi32(_mm_packs_epi16(p01, p23), _mm_setzero_si128());
        return _mm_movemask_ps(_mm_castsi128_ps(zero)) ^ 15;
    }
#if YATZ_BIT_DEPTH == 8
    static V broadcast(int v) { return _mm_set1_epi16((short)v); }
    static V quant(V c, V mf, V bias)
    {
#if defined(__SSSE3__)
        return _mm_sign_epi16(_mm_mulhi_epu16(_mm_adds_epu16(_mm_abs_epi16(c), bias), mf), c);
#else
        const V m = _mm_cmpgt_epi16(_mm_setzero_si128(), c);
        const V level = _mm_mulhi_epu16(_mm_adds_epu16(_mm_sub_epi16(_mm_xor_si128(c, m), m), bias), mf);
        return _mm_sub_epi16(_mm_xor_si128(level, m), m);
#endif
    }
#else
    static V broadcast(int v) { return _mm_set1_epi32(v); }
    // The low 32 bits of a x b per lane.
    static V mullo(V a, V b)
    {
#if defined(__SSE4_1__)
        return _mm_mullo_epi32(a, b);
#else
        const V even = _mm_mul_epu32(a, b);
        const V odd = _mm_mul_epu32(_mm_srli_epi64(a, 32), _mm_srli_epi64(b, 32));
        return _mm_unpacklo_epi32(_mm_shuffle_epi32(even, 0x08), _mm_shuffle_epi32(odd, 0x08));
#endif
    }
    static V quant(V c, V mf, V bias)
    {
#if defined(__SSSE3__)
        return _mm_sign_epi32(_mm_srli_epi32(mullo(_mm_add_epi32(_mm_abs_epi32(c), bias), mf), 16), c);
#else
        const V m = _mm_cmpgt_epi32(_mm_setzero_si128(), c);
        const V level = _mm_srli_epi32(mullo(_mm_add_epi32(_mm_sub_epi32(_mm_xor_si128(c, m), m), bias), mf), 16);
        return _mm_sub_epi32(_mm_xor_si128(level, m), m);
#endif
    }
#endif
};

#if defined(__AVX2__)
struct Q256
{
    typedef __m256i V;
    static const int kLanes = 32 / (int)sizeof(dctcoef);
    static V load(const void* p) { return _mm256_loadu_si256((const __m256i*)p); }
    static void store(void* p, V v) { _mm256_storeu_si256((__m256i*)p, v); }
    static V orv(V a, V b) { return _mm256_or_si256(a, b); }
    static V zero() { return _mm256_setzero_si256(); }
    static int nonzero(V v) { return !_mm256_testz_si256(v, v); }
    // As Q128's, per 128-bit half: a vector is non-zero where either half is.
    static int nonzero4(V v0, V v1, V v2, V v3)
    {
#if YATZ_BIT_DEPTH == 8
        const V p01 = _mm256_packs_epi16(v0, v1), p23 = _mm256_packs_epi16(v2, v3);
#else
        const V p01 = _mm256_packs_epi32(v0, v1), p23 = _mm256_packs_epi32(v2, v3);
#endif
        const V zero = _mm256_cmpeq_epi32(_mm256_packs_epi16(p01, p23), _mm256_setzero_si256());
        const int z = _mm256_movemask_ps(_mm256_castsi256_ps(zero));
        return (z & z >> 4) ^ 15;
    }
#if YATZ_BIT_DEPTH == 8
    static V broadcast(int v) { return _mm256_set1_epi16((short)v); }
    static V quant(V c, V mf, V bias)
    {
        return _mm256_sign_epi16(_mm256_mulhi_epu16(_mm256_adds_epu16(_mm256_abs_epi16(c), bias), mf), c);
    }
#else
    static V broadcast(int v) { return _mm256_set1_epi32(v); }
    static V quant(V c, V mf, V bias)
    {
        return _mm256_sign_epi32(
            _mm256_srli_epi32(_mm256_mullo_epi32(_mm256_add_epi32(_mm256_abs_epi32(c), bias), mf), 16), c);
    }
#endif
};
typedef Q256 Q;
#else
typedef Q128 Q;
#endif

// The levels of n coefficients with per-position tables, OR-ed.
template<class O, int N>
inline typename O::V quant_run(dctcoef* d, const udctcoef* mf, const udctcoef* bias)
{
    typename O::V acc = O::zero();
#pragma GCC unroll 16
    for (int i = 0; i < N; i += O::kLanes) {
        const typename O::V level = O::quant(O::load(d + i), O::load(mf + i), O::load(bias + i));
        O::store(d + i, level);
        acc = O::orv(acc, level);
    }
    return acc;
}

template<class O, int N>
inline int quant_one_factor(dctcoef* d, int mf, int bias)
{
    const typename O::V m = O::broadcast(mf), f = O::broadcast(bias);
    typename O::V acc = O::zero();
#pragma GCC unroll 16
    for (int i = 0; i < N; i += O::kLanes) {
        const typename O::V level = O::quant(O::load(d + i), m, f);
        O::store(d + i, level);
        acc = O::orv(acc, level);
    }
    return O::nonzero(acc);
}

inline int quant_8x8_body(dctcoef* d, const udctcoef* mf, const udctcoef* bias)
{
    return Q::nonzero(quant_run<Q, 64>(d, mf, bias));
}

inline int quant_4x4_body(dctcoef* d, const udctcoef* mf, const udctcoef* bias)
{
    return Q::nonzero(quant_run<Q, 16>(d, mf, bias));
}

// Bit b set when block b has a non-zero level.
inline int quant_4x4x4_body(dctcoef (*d)[16], const udctcoef* mf, const udctcoef* bias)
{
    const Q::V l0 = quant_run<Q, 16>(d[0], mf, bias), l1 = quant_run<Q, 16>(d[1], mf, bias);
    const Q::V l2 = quant_run<Q, 16>(d[2], mf, bias), l3 = quant_run<Q, 16>(d[3], mf, bias);
    return Q::nonzero4(l0, l1, l2, l3);
}

inline int quant_4x4_dc_body(dctcoef* d, int mf, int bias)
{
    return quant_one_factor<Q, 16>(d, mf, bias);
}

#if YATZ_BIT_DEPTH != 8 && !defined(__AVX2__)
// Four 32-bit coefficients: one register.
inline int quant_2x2_dc_body(dctcoef* d, int mf, int bias)
{
    return quant_one_factor<Q128, 4>(d, mf, bias);
}
#endif

} // namespace

#endif
