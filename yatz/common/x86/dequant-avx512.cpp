// Dequantisation with AVX-512. yatz: 16 coefficients a step, the table's
// 32-bit entries narrowed by vpmovdw, the rounding path on 32-bit lanes of
// one zmm (vpmulld, vpsrad) truncated back by vpmovdw. yatz10: 16
// coefficients a zmm.
#include "yatz/common/x86/dequant.h"

#include <immintrin.h>

namespace {

// The all-lanes forms spelled through zero-masking: the plain intrinsics
// start from an undefined vector that the compiler warns about.
const __mmask16 kAll = 0xffff;

inline __m256i narrow(__m512i v)
{
    return _mm512_maskz_cvtepi32_epi16(kAll, v);
}

inline __m512i sar32(__m512i v, int s)
{
    return _mm512_maskz_sra_epi32(kAll, v, _mm_cvtsi32_si128(s));
}

inline __m512i load512(const void* p)
{
    return _mm512_loadu_si512(p);
}

#if YATZ_BIT_DEPTH == 8

struct L
{
    typedef __m256i V;
    static const int kStep = 16;
    static V load(const int16_t* p) { return _mm256_loadu_si256((const __m256i*)p); }
    static void store(int16_t* p, V v) { _mm256_storeu_si256((__m256i*)p, v); }
    static V low16(const int* t) { return narrow(load512(t)); }
    static V mul(V a, V b) { return _mm256_mullo_epi16(a, b); }
    static V shl(V v, int s) { return _mm256_sll_epi16(v, _mm_cvtsi32_si128(s)); }
    static V set1(int v) { return _mm256_set1_epi16((short)v); }
    static V round32(__m512i p, int f, int s)
    {
        return narrow(sar32(_mm512_add_epi32(p, _mm512_set1_epi32(f)), s));
    }
    static V mul_round(V c, const int* t, int f, int s)
    {
        return round32(_mm512_mullo_epi32(_mm512_maskz_cvtepi16_epi32(kAll, c), load512(t)), f, s);
    }
    static V mul_round1(V c, int m, int f, int s)
    {
        return round32(_mm512_mullo_epi32(_mm512_maskz_cvtepi16_epi32(kAll, c), _mm512_set1_epi32(m)), f, s);
    }
};

#else

struct L
{
    typedef __m512i V;
    static const int kStep = 16;
    static V load(const int32_t* p) { return load512(p); }
    static void store(int32_t* p, V v) { _mm512_storeu_si512(p, v); }
    static V mul(V c, const int* t) { return _mm512_mullo_epi32(c, load512(t)); }
    static V mul1(V c, int m) { return _mm512_mullo_epi32(c, _mm512_set1_epi32(m)); }
    static V shl(V v, int s) { return _mm512_maskz_sll_epi32(kAll, v, _mm_cvtsi32_si128(s)); }
    static V sar(V v, int s) { return sar32(v, s); }
    static V add1(V v, int f) { return _mm512_add_epi32(v, _mm512_set1_epi32(f)); }
};

#endif

} // namespace

extern "C" {
YATZ_X86_DEQUANT_AVX512(YATZ_X86_DEFINE_DEQUANT)
}
