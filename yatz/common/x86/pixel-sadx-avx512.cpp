// The AVX-512 three- and four-candidate SAD members (8-bit, all seven
// sizes). Four rows of the source block and of each candidate fill one
// register: 16-wide rows its four 128-bit lanes (one 64-byte load of the
// source, whose rows are 16 bytes apart), 8-wide rows the four 64-bit lanes
// of a 256-bit register, 4-wide rows the four 32-bit lanes of a 128-bit
// one; one psadbw per candidate and row group, 32-bit accumulation, one
// 16-byte store of the sums (three candidates: the fourth int repeats the
// third). Every member reads exactly the block of each candidate and of
// the source. The compiler clears the upper vector state before returning.
#include "yatz/common/x86/pixel-cmp.h"

#if YATZ_BIT_DEPTH == 8

#include "yatz/common/x86/pixel-satd-wide.h"

namespace {

// The sum of the 64-bit lanes of a psadbw accumulator, in the low 32 bits.
inline __m128i fold(__m128i v)
{
    return _mm_add_epi32(v, _mm_unpackhi_epi64(v, v));
}

inline __m128i fold(__m256i v)
{
    return fold(_mm_add_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1)));
}

// The all-lanes masked extracts: the plain forms of this compiler's
// headers read an undefined value.
inline __m128i fold(__m512i v)
{
    return fold(_mm256_add_epi32(_mm512_maskz_extracti64x4_epi64((__mmask8)-1, v, 0),
                                 _mm512_maskz_extracti64x4_epi64((__mmask8)-1, v, 1)));
}

// Four rows from row 0 of p, one register.
template<int W>
struct Rows;

template<>
struct Rows<16>
{
    using V = __m512i;
    static V zero() { return _mm512_setzero_si512(); }
    static V source(const pixel* p) { return _mm512_loadu_si512(p); }
    static V load(const pixel* p, intptr_t s)
    {
        V r = _mm512_castsi128_si512(loadu128(p));
        r = _mm512_inserti32x4(r, loadu128(p + s), 1);
        r = _mm512_inserti32x4(r, loadu128(p + 2 * s), 2);
        return _mm512_inserti32x4(r, loadu128(p + 3 * s), 3);
    }
    static V sad_add(V acc, V f, V c) { return _mm512_add_epi32(acc, _mm512_sad_epu8(f, c)); }
};

template<>
struct Rows<8>
{
    using V = __m256i;
    static V zero() { return _mm256_setzero_si256(); }
    static V load(const pixel* p, intptr_t s)
    {
        const __m128i lo = _mm_unpacklo_epi64(loadl(p), loadl(p + s));
        const __m128i hi = _mm_unpacklo_epi64(loadl(p + 2 * s), loadl(p + 3 * s));
        return _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1);
    }
    static V source(const pixel* p) { return load(p, YATZ_FENC_STRIDE); }
    static V sad_add(V acc, V f, V c) { return _mm256_add_epi32(acc, _mm256_sad_epu8(f, c)); }
};

template<>
struct Rows<4>
{
    using V = __m128i;
    static V zero() { return _mm_setzero_si128(); }
    static V load(const pixel* p, intptr_t s)
    {
        return _mm_unpacklo_epi64(_mm_unpacklo_epi32(load32(p), load32(p + s)),
                                  _mm_unpacklo_epi32(load32(p + 2 * s), load32(p + 3 * s)));
    }
    static V source(const pixel* p) { return load(p, YATZ_FENC_STRIDE); }
    static V sad_add(V acc, V f, V c) { return _mm_add_epi32(acc, _mm_sad_epu8(f, c)); }
};

template<int W, int H, int N, int L>
void sad_xn(const pixel* fenc, intptr_t, pixel* const* cand, intptr_t stride, int* scores)
{
    static_assert(N == 3 || N == 4, "three or four candidates");
    using R = Rows<W>;
    typename R::V acc[N];
    #pragma GCC unroll 4
    for (int i = 0; i < N; i++)
        acc[i] = R::zero();
    #pragma GCC unroll 4
    for (int y = 0; y < H; y += 4) {
        const typename R::V f = R::source(fenc + y * YATZ_FENC_STRIDE);
        #pragma GCC unroll 4
        for (int i = 0; i < N; i++)
            acc[i] = R::sad_add(acc[i], f, R::load(cand[i] + y * stride, stride));
    }
    const __m128i s0 = fold(acc[0]), s1 = fold(acc[1]), s2 = fold(acc[2]), s3 = fold(acc[N - 1]);
    _mm_storeu_si128((__m128i*)scores,
                     _mm_unpacklo_epi64(_mm_unpacklo_epi32(s0, s1), _mm_unpacklo_epi32(s2, s3)));
}

} // namespace

#define YATZ_SAD_LOAD_avx512 0

extern "C" {
YATZ_X86_PIXEL_SAD_X3_AVX512(YATZ_X86_DEFINE_SAD_X3)
YATZ_X86_PIXEL_SAD_X4_AVX512(YATZ_X86_DEFINE_SAD_X4)
}

#endif
