// The AVX-512 SATD members (8-bit, all eight sizes). A 16x8 band is one
// pass over 512-bit registers, each holding rows r and r + 4; an 8x16
// block one pass with rows r, r + 4, r + 8 and r + 12 in its four 128-bit
// lanes; 8x8 takes the 256-bit tile form and 4x16 a 256-bit one with rows
// r, r + 4 and r + 8, r + 12 side by side; 8x4, 4x8 and 4x4 the 128-bit
// forms. The compiler clears the upper vector state before returning.
#define YATZ_SATD_KERNEL satd_avx512
#include "yatz/common/x86/pixel-cmp.h"

#if YATZ_BIT_DEPTH == 8

#include "yatz/common/x86/pixel-satd-wide.h"

namespace {

inline __m256i pair128(__m128i lo, __m128i hi)
{
    return _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1);
}

// Rows r and r + 4 of a 16-wide band, as differences (a4, b4: row r + 4).
inline __m512i diff_band_rows(const pixel* a, const pixel* a4, const pixel* b, const pixel* b4)
{
    return _mm512_sub_epi16(_mm512_cvtepu8_epi16(pair128(loadu128(a), loadu128(a4))),
                            _mm512_cvtepu8_epi16(pair128(loadu128(b), loadu128(b4))));
}

// One 16x8 band. Rows r and r + 4 come from four pointers that move one
// row a step: i386 has too few general registers for an address per row,
// which the compiler would otherwise precompute for both bands of 16x16
// and keep, partly in mask registers. The empty asm makes each step's
// pointers real registers, so that no row offset is folded back in.
inline __m512i satd_band(const pixel* a, intptr_t sa, const pixel* b, intptr_t sb)
{
    const pixel* a4 = a + 4 * sa;
    const pixel* b4 = b + 4 * sb;
    __m512i r[4];
    #pragma GCC unroll 4
    for (int i = 0; i < 4; i++) {
        r[i] = diff_band_rows(a, a4, b, b4);
        a += sa;
        a4 += sa;
        b += sb;
        b4 += sb;
        __asm__("" : "+r"(a), "+r"(a4), "+r"(b), "+r"(b4));
    }
    return satd_rows_wide(r[0], r[1], r[2], r[3]);
}

// Rows r, r + 4, r + 8, r + 12 of an 8-wide block, as differences.
inline __m512i diff_column_rows(const pixel* a, intptr_t sa, const pixel* b, intptr_t sb)
{
    auto rows = [](const pixel* p, intptr_t s) {
        return pair128(_mm_unpacklo_epi64(loadl(p), loadl(p + 4 * s)),
                       _mm_unpacklo_epi64(loadl(p + 8 * s), loadl(p + 12 * s)));
    };
    return _mm512_sub_epi16(_mm512_cvtepu8_epi16(rows(a, sa)), _mm512_cvtepu8_epi16(rows(b, sb)));
}

// Rows r, r + 4, r + 8, r + 12 of a 4-wide block, as differences.
inline __m256i diff_column_rows4(const pixel* a, intptr_t sa, const pixel* b, intptr_t sb)
{
    auto rows = [](const pixel* p, intptr_t s) {
        return _mm_unpacklo_epi64(_mm_unpacklo_epi32(load32(p), load32(p + 4 * s)),
                                  _mm_unpacklo_epi32(load32(p + 8 * s), load32(p + 12 * s)));
    };
    return _mm256_sub_epi16(_mm256_cvtepu8_epi16(rows(a, sa)), _mm256_cvtepu8_epi16(rows(b, sb)));
}

template<class Rows>
inline auto satd_pass(Rows rows, const pixel* a, intptr_t sa, const pixel* b, intptr_t sb)
{
    return satd_rows_wide(rows(a, sa, b, sb), rows(a + sa, sa, b + sb, sb), rows(a + 2 * sa, sa, b + 2 * sb, sb),
                          rows(a + 3 * sa, sa, b + 3 * sb, sb));
}

// Each word gets two maxima a pass; folding 512 bits into 128 adds four
// words: 16 maxima for 16x16, 8 for the rest.
template<int W, int H>
int satd_avx512(pixel* a, intptr_t sa, pixel* b, intptr_t sb)
{
    if (W == 16) {
        __m512i acc = satd_band(a, sa, b, sb);
        if (H == 16)
            acc = _mm512_add_epi16(acc, satd_band(a + 8 * sa, sa, b + 8 * sb, sb));
        return sum_i16(vfold(acc));
    }
    if (W == 8 && H == 16)
        return sum_i16(vfold(satd_pass(diff_column_rows, a, sa, b, sb)));
    if (W == 8 && H == 8)
        return sum_i16(vfold(satd_8x8_wide(a, sa, b, sb)));
    if (W == 4 && H == 16)
        return sum_i16(vfold(satd_pass(diff_column_rows4, a, sa, b, sb)));
    if (W == 8)
        return sum_i16(satd_8x4(a, sa, b, sb));
    if (H == 8)
        return sum_i16(satd_4x8(a, sa, b, sb));
    return sum_i16(satd_4x4(a, sa, b, sb));
}

} // namespace

extern "C" {
YATZ_X86_PIXEL_SATD_AVX512(YATZ_X86_DEFINE_SATD)
}

#endif
