// The chroma DC optimisation, noise reduction and decimation members, one
// body per kernel built with each unit's flags (the unit's list of
// yatz/common/x86/quant.h names the members it defines). Internal to each
// unit.
//
// denoise_dct: |c| (pabs from SSSE3, else the sign mask), the shrunk
// magnitude clamped at 0 (psubusw in yatz; in yatz10 the wrapped 32-bit
// difference kept where it is above 0, as the portable kernel's signed
// test), the sign put back (psignw from SSSE3 in yatz, else the mask), the
// magnitudes widened to 32 bits into the sums.
// Blocks of 16 coefficients from the end.
//
// Decimation: the magnitudes packed to bytes with signed saturation give
// the mask of non-zero levels and the test for a level of 2 or more (9);
// the score walks the mask by trailing-zero counts through the run table.
// The 64-level members stop with 9 once the sum reaches 6; the 15-level
// members of SSE2 and SSSE3 test element 0 for magnitude 2 or more with the
// others.
//
// yatz_optimize_chroma_2x2_dc (yatz): the four reconstructed DCs as 32-bit
// lanes dmf x (2x2 Hadamard of the levels) + 1024, whose bits 11 and up are
// the DC, from one pmaddwd; each trial step subtracts the level's column of
// the Hadamard matrix times dmf and is kept while no lane's bits 11 and up
// differ from the first values.
#ifndef YATZ_COMMON_X86_QUANT_NOISE_H
#define YATZ_COMMON_X86_QUANT_NOISE_H

#include "yatz/common/x86/bits.h"
#include "yatz/common/x86/quant.h"

#include <cstdint>
#include <cstring>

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
#if !defined(__SSE__)
#include <mmintrin.h>
#endif

namespace {

inline int lowest_level(uint32_t mask)
{
    return lowest_set_bit(mask);
}
inline int lowest_level(uint64_t mask)
{
    return lowest_set_bit64(mask);
}

// The score of a mask of non-zero levels (bit i: level i), level by level
// from the lowest up, each adding the table's entry for the zeros between it
// and the one before; with stopAtSix the walk returns 9 once the sum
// reaches 6. Each step clears the lowest bit instead of shifting the mask by
// the count just found, so the next scan does not wait on the bit scan (the
// 16-level masks stay 32-bit, free of the double-word shifts of i386).
template <bool stopAtSix, class Mask>
inline int decimate_mask_score(Mask mask, const uint8_t* table)
{
    int score = 0;
    for (int next = 0; mask; mask &= mask - 1) {
        const int pos = lowest_level(mask);
        score += table[pos - next];
        if (stopAtSix && score >= 6)
            return 9;
        next = pos + 1;
    }
    return score;
}

#if !defined(__SSE__)

// MMX: four (yatz) or two (yatz10) coefficients per register, blocks of 8.
inline void denoise_dct_body(dctcoef* dct, uint32_t* sum, udctcoef* offset, int size)
{
    const int lanes = 8 / (int)sizeof(dctcoef);
    for (int i = size - 8; i >= 0; i -= 8)
        for (int j = i; j < i + 8; j += lanes) {
            __m64 c, o, s0, s1;
            memcpy(&c, dct + j, 8);
            memcpy(&o, offset + j, 8);
            memcpy(&s0, sum + j, 8);
#if YATZ_BIT_DEPTH == 8
            const __m64 sign = _mm_srai_pi16(c, 15);
            const __m64 m = _mm_sub_pi16(_mm_xor_si64(c, sign), sign);
            const __m64 r = _mm_subs_pu16(m, o);
            const __m64 level = _mm_sub_pi16(_mm_xor_si64(r, sign), sign);
            memcpy(&s1, sum + j + 2, 8);
            s0 = _mm_add_pi32(s0, _mm_unpacklo_pi16(m, _mm_setzero_si64()));
            s1 = _mm_add_pi32(s1, _mm_unpackhi_pi16(m, _mm_setzero_si64()));
            memcpy(sum + j + 2, &s1, 8);
#else
            const __m64 sign = _mm_srai_pi32(c, 31);
            const __m64 m = _mm_sub_pi32(_mm_xor_si64(c, sign), sign);
            const __m64 d = _mm_sub_pi32(m, o);
            const __m64 r = _mm_and_si64(d, _mm_cmpgt_pi32(d, _mm_setzero_si64()));
            const __m64 level = _mm_sub_pi32(_mm_xor_si64(r, sign), sign);
            s0 = _mm_add_pi32(s0, m);
            (void)s1;
#endif
            memcpy(sum + j, &s0, 8);
            memcpy(dct + j, &level, 8);
        }
}

#else

// One register of coefficients, its magnitudes and the shrunk levels.
#if defined(__AVX2__)
typedef __m256i NV;
#define NV_LOAD(p) _mm256_loadu_si256((const __m256i*)(p))
#define NV_STORE(p, v) _mm256_storeu_si256((__m256i*)(p), v)
#define NV(op) _mm256_##op
#define NV_XOR _mm256_xor_si256
#define NV_AND _mm256_and_si256
#define NV_ZERO _mm256_setzero_si256
#else
typedef __m128i NV;
#define NV_LOAD(p) _mm_loadu_si128((const __m128i*)(p))
#define NV_STORE(p, v) _mm_storeu_si128((__m128i*)(p), v)
#define NV(op) _mm_##op
#define NV_XOR _mm_xor_si128
#define NV_AND _mm_and_si128
#define NV_ZERO _mm_setzero_si128
#endif

inline NV noise_shrink(NV c, NV o, NV& m)
{
#if YATZ_BIT_DEPTH == 8
#if defined(__SSSE3__)
    m = NV(abs_epi16)(c);
    return NV(sign_epi16)(NV(subs_epu16)(m, o), c);
#else
    const NV sign = NV(srai_epi16)(c, 15);
    m = NV(sub_epi16)(NV_XOR(c, sign), sign);
    const NV r = NV(subs_epu16)(m, o);
    return NV(sub_epi16)(NV_XOR(r, sign), sign);
#endif
#else
    // The sign goes back by its mask in every set: a zero coefficient under
    // an offset above 2^31 keeps the wrapped difference, as in the portable
    // kernel, where psignd would clear it.
    const NV sign = NV(srai_epi32)(c, 31);
#if defined(__SSSE3__)
    m = NV(abs_epi32)(c);
#else
    m = NV(sub_epi32)(NV_XOR(c, sign), sign);
#endif
    const NV d = NV(sub_epi32)(m, o);
    const NV r = NV_AND(d, NV(cmpgt_epi32)(d, NV_ZERO()));
    return NV(sub_epi32)(NV_XOR(r, sign), sign);
#endif
}

inline void denoise_dct_body(dctcoef* dct, uint32_t* sum, udctcoef* offset, int size)
{
    const int lanes = (int)sizeof(NV) / (int)sizeof(dctcoef);
    for (int i = size - 16; i >= 0; i -= 16)
        for (int j = i; j < i + 16; j += lanes) {
            NV m;
            NV_STORE(dct + j, noise_shrink(NV_LOAD(dct + j), NV_LOAD(offset + j), m));
#if YATZ_BIT_DEPTH == 8
            const NV zero = NV_ZERO();
#if defined(__AVX2__)
            // Quarters 0, 2, 1, 3: the in-lane widening then gives the
            // positions in order.
            m = _mm256_permute4x64_epi64(m, 0xd8);
#endif
            const int half = lanes / 2;
            NV_STORE(sum + j, NV(add_epi32)(NV_LOAD(sum + j), NV(unpacklo_epi16)(m, zero)));
            NV_STORE(sum + j + half, NV(add_epi32)(NV_LOAD(sum + j + half), NV(unpackhi_epi16)(m, zero)));
#else
            NV_STORE(sum + j, NV(add_epi32)(NV_LOAD(sum + j), m));
#endif
        }
}

#endif // MMX or SSE2 and above

#if defined(__SSE2__)

// Per set: the non-zero masks of 16 and of 64 levels; `big` is set when one
// of them has magnitude 2 or more.
#if defined(__AVX512BW__)

// AVX-512: the masks straight from the compares (magnitudes by pabs).
#if YATZ_BIT_DEPTH == 8
inline uint32_t decimate_mask16(const dctcoef* p, bool& big)
{
    const __m256i x = _mm256_loadu_si256((const __m256i*)p);
    big = _mm256_cmpgt_epi16_mask(_mm256_abs_epi16(x), _mm256_set1_epi16(1)) != 0;
    return _mm256_test_epi16_mask(x, x);
}
inline uint64_t decimate_mask64(const dctcoef* p, bool& big)
{
    uint64_t mask = 0;
    big = false;
    for (int k = 0; k < 2; k++) {
        const __m512i x = _mm512_loadu_si512((const void*)(p + 32 * k));
        big |= _mm512_cmpgt_epi16_mask(_mm512_maskz_abs_epi16(~(__mmask32)0, x), _mm512_set1_epi16(1)) != 0;
        mask |= (uint64_t)_mm512_test_epi16_mask(x, x) << (32 * k);
    }
    return mask;
}
#else
inline uint32_t decimate_mask16(const dctcoef* p, bool& big)
{
    const __m512i x = _mm512_loadu_si512((const void*)p);
    big = _mm512_cmpgt_epi32_mask(_mm512_maskz_abs_epi32(~(__mmask16)0, x), _mm512_set1_epi32(1)) != 0;
    return _mm512_test_epi32_mask(x, x);
}
#endif

#else

// The magnitudes of 16 levels from p, as bytes with signed saturation.
inline __m128i decimate_bytes(const dctcoef* p)
{
#if YATZ_BIT_DEPTH == 8
    __m128i v[2];
    for (int k = 0; k < 2; k++) {
        const __m128i x = _mm_loadu_si128((const __m128i*)p + k);
#if defined(__SSSE3__)
        v[k] = _mm_abs_epi16(x);
#else
        v[k] = _mm_max_epi16(x, _mm_sub_epi16(_mm_setzero_si128(), x));
#endif
    }
    return _mm_packs_epi16(v[0], v[1]);
#else
    __m128i v[4];
    for (int k = 0; k < 4; k++) {
        const __m128i x = _mm_loadu_si128((const __m128i*)p + k);
#if defined(__SSSE3__)
        v[k] = _mm_abs_epi32(x);
#else
        const __m128i sign = _mm_srai_epi32(x, 31);
        v[k] = _mm_sub_epi32(_mm_xor_si128(x, sign), sign);
#endif
    }
    return _mm_packs_epi16(_mm_packs_epi32(v[0], v[1]), _mm_packs_epi32(v[2], v[3]));
#endif
}

inline uint32_t decimate_mask16(const dctcoef* p, bool& big)
{
    const __m128i b = decimate_bytes(p);
    big = _mm_movemask_epi8(_mm_cmpgt_epi8(b, _mm_set1_epi8(1))) != 0;
    return ~(uint32_t)_mm_movemask_epi8(_mm_cmpeq_epi8(b, _mm_setzero_si128())) & 0xffff;
}

#if defined(__AVX2__) && YATZ_BIT_DEPTH == 8
// AVX2: 32 levels per packed register (quarters put back in order).
inline uint64_t decimate_mask64(const dctcoef* p, bool& big)
{
    uint64_t mask = 0;
    big = false;
    for (int k = 0; k < 2; k++) {
        const __m256i a = _mm256_abs_epi16(_mm256_loadu_si256((const __m256i*)(p + 32 * k)));
        const __m256i b = _mm256_abs_epi16(_mm256_loadu_si256((const __m256i*)(p + 32 * k + 16)));
        const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packs_epi16(a, b), 0xd8);
        big |= _mm256_movemask_epi8(_mm256_cmpgt_epi8(bytes, _mm256_set1_epi8(1))) != 0;
        mask |= (uint64_t)~(uint32_t)_mm256_movemask_epi8(_mm256_cmpeq_epi8(bytes, _mm256_setzero_si256())) << (32 * k);
    }
    return mask;
}
#endif

#endif // AVX-512 or below

// The other sets: the 64-level mask from four 16-level ones.
#if YATZ_BIT_DEPTH != 8 || !defined(__AVX2__)
inline uint64_t decimate_mask64(const dctcoef* p, bool& big)
{
    uint64_t mask = 0;
    big = false;
    for (int k = 0; k < 4; k++) {
        bool b;
        mask |= (uint64_t)decimate_mask16(p + 16 * k, b) << (16 * k);
        big |= b;
    }
    return mask;
}
#endif

inline int decimate_score15_body(dctcoef* dct)
{
    bool big;
    const uint32_t mask = decimate_mask16(dct, big) >> 1;
#if defined(__AVX512BW__)
    // This member looks at element 0 only with a level among the others.
    if (!mask)
        return 0;
#endif
    return big ? 9 : decimate_mask_score<false>(mask, yatz_decimate_table4);
}

inline int decimate_score16_body(dctcoef* dct)
{
    bool big;
    const uint32_t mask = decimate_mask16(dct, big);
    return big ? 9 : decimate_mask_score<false>(mask, yatz_decimate_table4);
}

inline int decimate_score64_body(dctcoef* dct)
{
    bool big;
    const uint64_t mask = decimate_mask64(dct, big);
    return big ? 9 : decimate_mask_score<true>(mask, yatz_decimate_table8);
}

#endif // SSE2 and above

#if YATZ_BIT_DEPTH == 8 && defined(__SSE2__)

inline int optimize_chroma_2x2_dc_body(dctcoef* dct, int dequant_mf)
{
    const int16_t dmf = (int16_t)dequant_mf;
    // (d0, d1, d2, d3) twice, and (d2, d3, -d0, -d1) twice.
    const __m128i levels = _mm_unpacklo_epi64(_mm_loadl_epi64((const __m128i*)dct), _mm_loadl_epi64((const __m128i*)dct));
    const __m128i swapped = _mm_shuffle_epi32(levels, 0x11);
#if defined(__SSSE3__)
    const __m128i crossed = _mm_sign_epi16(swapped, _mm_setr_epi16(1, 1, -1, -1, 1, 1, -1, -1));
#else
    const __m128i neg = _mm_setr_epi16(0, 0, -1, -1, 0, 0, -1, -1);
    const __m128i crossed = _mm_sub_epi16(_mm_xor_si128(swapped, neg), neg);
#endif
    const __m128i signs = _mm_setr_epi16(dmf, dmf, (int16_t)-dmf, (int16_t)-dmf, dmf, (int16_t)-dmf, (int16_t)-dmf, dmf);
    const __m128i ref = _mm_add_epi32(_mm_madd_epi16(_mm_add_epi16(crossed, levels), signs), _mm_set1_epi32(1024));
#if defined(__SSE4_1__)
    const __m128i dcBits = _mm_set1_epi32(~0x7ff);
    if (_mm_testz_si128(ref, dcBits))
        return 0;
#else
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(_mm_srai_epi32(ref, 11), _mm_setzero_si128())) == 0xffff)
        return 0;
#endif
    // Column k of the Hadamard matrix times dmf: how level k moves the lanes.
    const int d = dmf;
    const __m128i columns[4] = {_mm_setr_epi32(d, d, d, d), _mm_setr_epi32(d, d, -d, -d), _mm_setr_epi32(d, -d, d, -d),
                                _mm_setr_epi32(d, -d, -d, d)};
    __m128i cur = ref;
    int nz = 0;
    for (int k = 3; k >= 0; k--) {
        int level = dct[k];
        if (!level)
            continue;
        const __m128i step = level > 0 ? columns[k] : _mm_sub_epi32(_mm_setzero_si128(), columns[k]);
        const int sign = level > 0 ? 1 : -1;
        while (level) {
            const __m128i trial = _mm_sub_epi32(cur, step);
            const __m128i moved = _mm_xor_si128(trial, ref);
#if defined(__SSE4_1__)
            const bool same = _mm_testz_si128(moved, dcBits);
#else
            const bool same =
                _mm_movemask_epi8(_mm_cmpeq_epi32(_mm_srli_epi32(moved, 11), _mm_setzero_si128())) == 0xffff;
#endif
            if (!same) {
                nz = 1;
                break;
            }
            cur = trial;
            level -= sign;
            dct[k] = (dctcoef)level;
        }
    }
    return nz;
}

#endif

} // namespace

#define YATZ_NOISE_DEFINE_denoise_dct(name, sfx) \
    void yatz_##name##_##sfx(dctcoef* d, uint32_t* s, udctcoef* o, int n) { name##_body(d, s, o, n); }
#define YATZ_NOISE_DEFINE_decimate(name, sfx) \
    int yatz_##name##_##sfx(dctcoef* d) { return name##_body(d); }
#define YATZ_NOISE_DEFINE_optimize_chroma_dc(name, sfx) \
    int yatz_##name##_##sfx(dctcoef* d, int m) { return name##_body(d, m); }
#define YATZ_X86_DEFINE_NOISE(type, name, sfx) YATZ_NOISE_DEFINE_##type(name, sfx)

#endif
