// Dequantisation on 128-bit registers, the same code in the SSE2, AVX and
// XOP units (VEX encodings in the latter two; XOP fuses the rounding
// constant into the multiply-add), and the 2x4 chroma DC members:
// two butterfly stages per half in 32-bit lanes, the eight sums scaled by
// table[r][0] << qp / 6 with 32-bit products, + 32, >> 6. Internal to each unit.
#ifndef YATZ_COMMON_X86_DEQUANT_SSE_H
#define YATZ_COMMON_X86_DEQUANT_SSE_H

#include "yatz/common/x86/dequant.h"

#include <emmintrin.h>

#if defined(__XOP__)
#include "yatz/common/x86/xopops.h"
#define YATZ_DEQUANT_XOP 1
#endif

namespace {

// The low 32 bits of a x b per lane.
inline __m128i mullo32(__m128i a, __m128i b)
{
    const __m128i even = _mm_mul_epu32(a, b);
    const __m128i odd = _mm_mul_epu32(_mm_srli_epi64(a, 32), _mm_srli_epi64(b, 32));
    return _mm_unpacklo_epi32(_mm_shuffle_epi32(even, 0x08), _mm_shuffle_epi32(odd, 0x08));
}

inline __m128i load128(const void* p)
{
    return _mm_loadu_si128((const __m128i*)p);
}

#if YATZ_BIT_DEPTH == 8

// 32-bit lanes to 16-bit words keeping the low halves.
inline __m128i low_halves(__m128i a, __m128i b)
{
    return _mm_packs_epi32(_mm_srai_epi32(_mm_slli_epi32(a, 16), 16), _mm_srai_epi32(_mm_slli_epi32(b, 16), 16));
}

struct L
{
    typedef __m128i V;
    static const int kStep = 8;
    static V load(const int16_t* p) { return load128(p); }
    static void store(int16_t* p, V v) { _mm_storeu_si128((__m128i*)p, v); }
    static V low16(const int* t) { return low_halves(load128(t), load128(t + 4)); }
    static V mul(V a, V b) { return _mm_mullo_epi16(a, b); }
    static V shl(V v, int s) { return _mm_sll_epi16(v, _mm_cvtsi32_si128(s)); }
    static V set1(int v) { return _mm_set1_epi16((short)v); }
    // (c, 0) word pairs against the 32-bit entries (below 32768) give c x t.
    static V mul_round(V c, const int* t, int f, int s)
    {
        const __m128i fv = _mm_set1_epi32(f), sv = _mm_cvtsi32_si128(s);
        const __m128i lo = madd_add(_mm_unpacklo_epi16(c, _mm_setzero_si128()), load128(t), fv);
        const __m128i hi = madd_add(_mm_unpackhi_epi16(c, _mm_setzero_si128()), load128(t + 4), fv);
        return low_halves(_mm_sra_epi32(lo, sv), _mm_sra_epi32(hi, sv));
    }
    static V madd_add(V a, V b, V c)
    {
#if defined(YATZ_DEQUANT_XOP)
        return xop::vpmadcswd(a, b, c);
#else
        return _mm_add_epi32(_mm_madd_epi16(a, b), c);
#endif
    }
    // (c, 1) pairs against (m, f): c x m + f in one multiply-add.
    static V mul_round1(V c, int m, int f, int s)
    {
        const __m128i mf = _mm_set1_epi32((int)(((uint32_t)f << 16) | (uint16_t)m)), one = _mm_set1_epi16(1);
        const __m128i sv = _mm_cvtsi32_si128(s);
        const __m128i lo = _mm_madd_epi16(_mm_unpacklo_epi16(c, one), mf);
        const __m128i hi = _mm_madd_epi16(_mm_unpackhi_epi16(c, one), mf);
        return low_halves(_mm_sra_epi32(lo, sv), _mm_sra_epi32(hi, sv));
    }
};

// dc[0..7] as 32-bit lanes.
inline void load_dc(const dctcoef* dc, __m128i& lo, __m128i& hi)
{
    const __m128i v = load128(dc);
    lo = _mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16);
    hi = _mm_srai_epi32(_mm_unpackhi_epi16(v, v), 16);
}

#else

struct L
{
    typedef __m128i V;
    static const int kStep = 4;
    static V load(const int32_t* p) { return load128(p); }
    static void store(int32_t* p, V v) { _mm_storeu_si128((__m128i*)p, v); }
    static V mul(V c, const int* t) { return mullo32(c, load128(t)); }
    static V mul1(V c, int m) { return mullo32(c, _mm_set1_epi32(m)); }
    static V shl(V v, int s) { return _mm_sll_epi32(v, _mm_cvtsi32_si128(s)); }
    static V sar(V v, int s) { return _mm_sra_epi32(v, _mm_cvtsi32_si128(s)); }
    static V add1(V v, int f) { return _mm_add_epi32(v, _mm_set1_epi32(f)); }
#if defined(YATZ_DEQUANT_XOP)
    // c x t + f in one multiply-accumulate.
    static constexpr bool kFusesMulAdd = true;
    static V mul_add(V c, const int* t, int f) { return xop::vpmacsdd(c, load128(t), _mm_set1_epi32(f)); }
    static V mul_add1(V c, int m, int f) { return xop::vpmacsdd(c, _mm_set1_epi32(m), _mm_set1_epi32(f)); }
#endif
};

inline void load_dc(const dctcoef* dc, __m128i& lo, __m128i& hi)
{
    lo = load128(dc);
    hi = load128(dc + 4);
}

#endif

// The four-point Hadamard of (a0, a1, a2, a3) in the order of blocks
// 0, 2, 4, 6: (a0+a1) + (a2+a3), (a0+a1) - (a2+a3), (a0-a1) - (a2-a3),
// (a0-a1) + (a2-a3).
inline __m128i negate_where(__m128i v, __m128i m)
{
    return _mm_sub_epi32(_mm_xor_si128(v, m), m);
}

inline __m128i hadamard4(__m128i a)
{
    const __m128i lowPlus = _mm_set_epi32(-1, -1, 0, 0), outer = _mm_set_epi32(0, -1, -1, 0);
    const __m128i w = _mm_add_epi32(_mm_shuffle_epi32(a, _MM_SHUFFLE(2, 0, 2, 0)),
                                    negate_where(_mm_shuffle_epi32(a, _MM_SHUFFLE(3, 1, 3, 1)), lowPlus));
    return _mm_add_epi32(_mm_shuffle_epi32(w, _MM_SHUFFLE(2, 2, 0, 0)),
                         negate_where(_mm_shuffle_epi32(w, _MM_SHUFFLE(3, 3, 1, 1)), outer));
}

// The eight dequantised DC values of blocks 0-3 and 4-7.
inline void idct_dequant_2x4(const dctcoef* dc, int (*table)[16], int qp, __m128i& r0, __m128i& r1)
{
    __m128i lo, hi;
    load_dc(dc, lo, hi);
    const __m128 lf = _mm_castsi128_ps(lo), hf = _mm_castsi128_ps(hi);
    const __m128i even = _mm_castps_si128(_mm_shuffle_ps(lf, hf, _MM_SHUFFLE(2, 0, 2, 0)));
    const __m128i odd = _mm_castps_si128(_mm_shuffle_ps(lf, hf, _MM_SHUFFLE(3, 1, 3, 1)));
    const __m128i e = hadamard4(_mm_add_epi32(even, odd)), o = hadamard4(_mm_sub_epi32(even, odd));
    const __m128i d = _mm_set1_epi32(table[qp % 6][0] << (qp / 6)), round = _mm_set1_epi32(32);
    r0 = _mm_srai_epi32(_mm_add_epi32(mullo32(_mm_unpacklo_epi32(e, o), d), round), 6);
    r1 = _mm_srai_epi32(_mm_add_epi32(mullo32(_mm_unpackhi_epi32(e, o), d), round), 6);
}

inline void idct_dequant_2x4_dc_body(dctcoef* dc, dctcoef (*blocks)[16], int (*table)[16], int qp)
{
    __m128i r[2];
    idct_dequant_2x4(dc, table, qp, r[0], r[1]);
#pragma GCC unroll 2
    for (int h = 0; h < 2; h++) {
        blocks[4 * h + 0][0] = (dctcoef)_mm_cvtsi128_si32(r[h]);
        blocks[4 * h + 1][0] = (dctcoef)_mm_cvtsi128_si32(_mm_shuffle_epi32(r[h], 1));
        blocks[4 * h + 2][0] = (dctcoef)_mm_cvtsi128_si32(_mm_shuffle_epi32(r[h], 2));
        blocks[4 * h + 3][0] = (dctcoef)_mm_cvtsi128_si32(_mm_shuffle_epi32(r[h], 3));
    }
}

inline void idct_dequant_2x4_dconly_body(dctcoef* dc, int (*table)[16], int qp)
{
    __m128i r0, r1;
    idct_dequant_2x4(dc, table, qp, r0, r1);
#if YATZ_BIT_DEPTH == 8
    _mm_storeu_si128((__m128i*)dc, low_halves(r0, r1));
#else
    _mm_storeu_si128((__m128i*)dc, r0);
    _mm_storeu_si128((__m128i*)(dc + 4), r1);
#endif
}

} // namespace

#define YATZ_DEQUANT_DEFINE_idct_dequant_2x4_dc_idct_dequant_2x4_dc(sfx)                    \
    void yatz_idct_dequant_2x4_dc_##sfx(dctcoef* dc, dctcoef (*b)[16], int (*t)[16], int qp) \
    {                                                                                        \
        idct_dequant_2x4_dc_body(dc, b, t, qp);                                              \
    }
#define YATZ_DEQUANT_DEFINE_idct_dequant_2x4_dconly_idct_dequant_2x4_dconly(sfx) \
    void yatz_idct_dequant_2x4_dconly_##sfx(dctcoef* dc, int (*t)[16], int qp) { idct_dequant_2x4_dconly_body(dc, t, qp); }

#endif
