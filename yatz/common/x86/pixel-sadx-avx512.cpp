// The AVX-512 three- and four-candidate SAD members (8-bit, all seven
// sizes). 16-wide: two rows of the source block and of each candidate fill
// the 128-bit lanes of a 256-bit register (the source's rows are 16 bytes
// apart, one 32-byte-aligned load). Narrower blocks: four rows per
// register, 8-wide rows the four 64-bit lanes of a 256-bit register, 4-wide
// rows the four 32-bit lanes of a 128-bit one. One psadbw per candidate
// and row group, 32-bit accumulation; the sums go out as four int stores
// (narrower blocks) or one 16-byte store (16-wide, the array 16-byte
// aligned); with three candidates the fourth int repeats the third. Every member reads exactly the block of each candidate and of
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

// Four rows from row 0 of p, one register; load() moves p four rows on.
template<int W>
struct Rows;

template<>
struct Rows<8>
{
    using V = __m256i;
    static V zero() { return _mm256_setzero_si256(); }
    static V load(const pixel*& p, intptr_t s)
    {
        const __m128i lo = _mm_unpacklo_epi64(loadl(p), loadl(p + s));
        p += 2 * s;
        const __m128i hi = _mm_unpacklo_epi64(loadl(p), loadl(p + s));
        p += 2 * s;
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
    static V load(const pixel*& p, intptr_t s)
    {
        const __m128i lo = _mm_unpacklo_epi32(load32(p), load32(p + s));
        p += 2 * s;
        const __m128i hi = _mm_unpacklo_epi32(load32(p), load32(p + s));
        p += 2 * s;
        return _mm_unpacklo_epi64(lo, hi);
    }
    static V source(const pixel* p) { return load(p, YATZ_FENC_STRIDE); }
    static V sad_add(V acc, V f, V c) { return _mm_add_epi32(acc, _mm_sad_epu8(f, c)); }
};

// Rows y and y + 1 of a 16-wide candidate in the two 128-bit lanes, the
// second row broadcast and blended in (a load and a blend, cheaper than the
// shuffle of an insert).
inline __m256i rows2(const pixel* p, intptr_t stride)
{
    return _mm256_blend_epi32(_mm256_castsi128_si256(loadu128(p)), _mm256_broadcastsi128_si256(loadu128(p + stride)),
                              0xf0);
}

// 16-wide: two rows per 256-bit register, the candidates side by side, the
// source's row pair loaded once for all of them (six pointers and a stride
// fit the general registers). Gathering four rows into 512-bit registers
// measured slower: it doubles the merges per row.
template<int H, int N>
void sad16_xn(const pixel* fenc, pixel* const* cand, intptr_t stride, int* scores)
{
    __m256i acc[N];
    const pixel* c[N];
    #pragma GCC unroll 4
    for (int i = 0; i < N; i++) {
        acc[i] = _mm256_setzero_si256();
        c[i] = cand[i];
    }
    #pragma GCC unroll 8
    for (int y = 0; y < H; y += 2) {
        __m256i f = _mm256_load_si256((const __m256i*)(fenc + y * YATZ_FENC_STRIDE));
        // Held in a register for all candidates: folded into each psadbw
        // it costs a load per candidate, and loads bound this loop.
        __asm__("" : "+x"(f));
        #pragma GCC unroll 4
        for (int i = 0; i < N; i++) {
            acc[i] = _mm256_add_epi32(acc[i], _mm256_sad_epu8(rows2(c[i], stride), f));
            c[i] += 2 * stride;
        }
        // Left to itself the compiler forms every row pair's sums before
        // adding any and spills them; an empty asm keeps one accumulator
        // per candidate.
        #pragma GCC unroll 4
        for (int i = 0; i < N; i++)
            __asm__("" : "+x"(acc[i]));
    }
    // A 64-bit lane holds at most 8 x 255 per row pair, 8 x 2040 over 16
    // rows: the signed-saturating packs keep every sum, and one horizontal
    // add and one lane add give the four results for a single store.
    __m256i last = N == 3 ? acc[2] : acc[N - 1];
    const __m256i sums = _mm256_hadd_epi32(_mm256_packs_epi32(acc[0], acc[1]), _mm256_packs_epi32(acc[2], last));
    _mm_storeu_si128((__m128i*)scores, _mm_add_epi32(_mm256_castsi256_si128(sums), _mm256_extracti128_si256(sums, 1)));
}

template<int W, int H, int N, int L>
void sad_xn(const pixel* fenc, intptr_t, pixel* const* cand, intptr_t stride, int* scores)
{
    static_assert(N == 3 || N == 4, "three or four candidates");
    if (W == 16)
        return sad16_xn<H, N>(fenc, cand, stride, scores);
    using R = Rows<W == 16 ? 8 : W>;
    // The source's row groups stay in registers; the candidates are taken
    // one after the other, each through one pointer that moves two rows at
    // a time: i386 has too few general registers for four candidates'
    // precomputed row addresses, which the compiler would otherwise keep
    // for the whole unrolled loop (spilling some into mask registers).
    typename R::V f[H / 4];
    #pragma GCC unroll 4
    for (int y = 0; y < H; y += 4)
        f[y / 4] = R::source(fenc + y * YATZ_FENC_STRIDE);
    #pragma GCC unroll 4
    for (int i = 0; i < N; i++) {
        const pixel* p = cand[i];
        typename R::V acc = R::zero();
        #pragma GCC unroll 4
        for (int y = 0; y < H; y += 4)
            acc = R::sad_add(acc, f[y / 4], R::load(p, stride));
        scores[i] = _mm_cvtsi128_si32(fold(acc));
    }
    if (N == 3)
        scores[3] = scores[2];
}

} // namespace

#define YATZ_SAD_LOAD_avx512 0

extern "C" {
YATZ_X86_PIXEL_SAD_X3_AVX512(YATZ_X86_DEFINE_SAD_X3)
YATZ_X86_PIXEL_SAD_X4_AVX512(YATZ_X86_DEFINE_SAD_X4)
}

#endif
