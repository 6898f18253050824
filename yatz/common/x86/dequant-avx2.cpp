// Dequantisation on 256-bit registers. yatz: 16 coefficients a step; the
// rounding path multiplies (c, 0) word pairs of each 128-bit lane against
// the matching entries (0-3 with 8-11, 4-7 with 12-15), so the lane-wise
// pack puts the words back in order. yatz10: 8 coefficients, vpmulld.
#include "yatz/common/x86/dequant.h"

#include <immintrin.h>

namespace {

inline __m256i load256(const void* p)
{
    // Unaligned load, so neither coefficients nor tables need 32-byte alignment here.
    return _mm256_loadu_si256((const __m256i*)p);
}

#if YATZ_BIT_DEPTH == 8

// Sign-extending each low half first keeps the saturating pack from clamping: 0x00018000 becomes
// -32768, not 32767. The pack works per 128-bit lane, giving a's low lane, b's low lane, a's high
// lane, b's high lane.
inline __m256i low_halves(__m256i a, __m256i b)
{
    return _mm256_packs_epi32(_mm256_srai_epi32(_mm256_slli_epi32(a, 16), 16),
                              _mm256_srai_epi32(_mm256_slli_epi32(b, 16), 16));
}

struct L
{
    typedef __m256i V;
    static const int kStep = 16;
    static V load(const int16_t* p) { return load256(p); }
    static void store(int16_t* p, V v) { _mm256_storeu_si256((__m256i*)p, v); }
    // The pack leaves entries 0-3, 8-11, 4-7, 12-15; 0xd8 swaps the middle two quadwords to
    // restore table order.
    static V low16(const int* t) { return _mm256_permute4x64_epi64(low_halves(load256(t), load256(t + 8)), 0xd8); }
    static V mul(V a, V b) { return _mm256_mullo_epi16(a, b); }
    static V shl(V v, int s) { return _mm256_sll_epi16(v, _mm_cvtsi32_si128(s)); }
    static V set1(int v) { return _mm256_set1_epi16((short)v); }
    // The zero word cancels each entry's upper half, so entries must be below 32768 to be read as
    // positive. With c = -5, t = 10, f = 8, s = 4: (-50 + 8) >> 4 = -3, rounding down.
    static V mul_round(V c, const int* t, int f, int s)
    {
        const __m256i a = load256(t), b = load256(t + 8), fv = _mm256_set1_epi32(f);
        const __m128i sv = _mm_cvtsi32_si128(s);
        const __m256i lo = _mm256_madd_epi16(_mm256_unpacklo_epi16(c, _mm256_setzero_si256()),
                                             _mm256_permute2x128_si256(a, b, 0x20));
        const __m256i hi = _mm256_madd_epi16(_mm256_unpackhi_epi16(c, _mm256_setzero_si256()),
                                             _mm256_permute2x128_si256(a, b, 0x31));
        return low_halves(_mm256_sra_epi32(_mm256_add_epi32(lo, fv), sv), _mm256_sra_epi32(_mm256_add_epi32(hi, fv), sv));
    }
    static V mul_round1(V c, int m, int f, int s)
    {
        // Each 32-bit lane holds m low and f high, so pairs (c, 1) yield c x m + f in one
        // multiply-add. Both are read as signed words and must stay below 32768. One multiplier
        // serves all lanes, so no table permute is needed.
        const __m256i mf = _mm256_set1_epi32((int)(((uint32_t)f << 16) | (uint16_t)m)), one = _mm256_set1_epi16(1);
        const __m128i sv = _mm_cvtsi32_si128(s);
        const __m256i lo = _mm256_madd_epi16(_mm256_unpacklo_epi16(c, one), mf);
        const __m256i hi = _mm256_madd_epi16(_mm256_unpackhi_epi16(c, one), mf);
        return low_halves(_mm256_sra_epi32(lo, sv), _mm256_sra_epi32(hi, sv));
    }
};

#else

struct L
{
    typedef __m256i V;
    static const int kStep = 8;
    static V load(const int32_t* p) { return load256(p); }
    static void store(int32_t* p, V v) { _mm256_storeu_si256((__m256i*)p, v); }
    // Keeps the low 32 bits of each product, so larger products wrap.
    static V mul(V c, const int* t) { return _mm256_mullo_epi32(c, load256(t)); }
    static V mul1(V c, int m) { return _mm256_mullo_epi32(c, _mm256_set1_epi32(m)); }
    static V shl(V v, int s) { return _mm256_sll_epi32(v, _mm_cvtsi32_si128(s)); }
    // Arithmetic shift: negative values round towards minus infinity, so -42 >> 4 gives -3.
    static V sar(V v, int s) { return _mm256_sra_epi32(v, _mm_cvtsi32_si128(s)); }
    static V add1(V v, int f) { return _mm256_add_epi32(v, _mm256_set1_epi32(f)); }
};

#endif

} // namespace

extern "C" {
YATZ_X86_DEQUANT_AVX2(YATZ_X86_DEFINE_DEQUANT)
}
