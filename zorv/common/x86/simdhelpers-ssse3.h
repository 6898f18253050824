// Helpers of the byte-shuffle luma filters and conversions, for the units
// built with SSSE3 or above; internal linkage, as in simdhelpers.h.
//
// Every pair sum of 8-bit pixels by luma taps lies in -2805 .. 16320, so the
// saturating byte multiply-add is exact; every partial and full sum of one
// output lies in -6120 .. 22440, so the wrapping word additions are exact.
#ifndef ZORV_COMMON_X86_SIMDHELPERS_SSSE3_H
#define ZORV_COMMON_X86_SIMDHELPERS_SSSE3_H

#include "zorv/common/x86/simdhelpers.h"

#include <tmmintrin.h>

namespace zorv {
namespace {

// The eight taps of a phase in both halves (window form), and c0..c3 and
// c4..c7 each in every 4-byte lane (split form).
struct ByteTaps
{
    __m128i both, first, last;
    explicit ByteTaps(int coeffIdx)
    {
        const __m128i row = _mm_loadl_epi64((const __m128i*)zorv_tab_LumaCoeff[coeffIdx]);
        both = _mm_unpacklo_epi64(row, row);
        first = _mm_shuffle_epi32(row, 0x00);
        last = _mm_shuffle_epi32(row, 0x55);
    }
};

inline __m128i pairWindow(int r)
{
    return _mm_load_si128((const __m128i*)zorv_tab_Lm[r]);
}

// The sums of the four outputs at s .. s + 3 in the low half (the high half
// repeats them), from one 16-byte load at s - 3 (columns -3 .. 12).
inline __m128i windowSums4(const pixel* s, const ByteTaps& taps)
{
    const __m128i v = _mm_loadu_si128((const __m128i*)(s - 3));
    const __m128i h = _mm_hadd_epi16(_mm_maddubs_epi16(_mm_shuffle_epi8(v, pairWindow(0)), taps.both),
                                     _mm_maddubs_epi16(_mm_shuffle_epi8(v, pairWindow(1)), taps.both));
    return _mm_hadd_epi16(h, h);
}

// The sums of the eight outputs at s .. s + 7 from one 16-byte load at s - 3,
// by pair windows.
inline __m128i windowSums8(const pixel* s, const ByteTaps& taps)
{
    const __m128i v = _mm_loadu_si128((const __m128i*)(s - 3));
    __m128i p[4];
    ZORV_UNROLL
    for (int r = 0; r < 4; r++)
        p[r] = _mm_maddubs_epi16(_mm_shuffle_epi8(v, pairWindow(r)), taps.both);
    return _mm_hadd_epi16(_mm_hadd_epi16(p[0], p[1]), _mm_hadd_epi16(p[2], p[3]));
}

// The same sums by 4-byte windows: outputs s .. s + 3 take taps c0..c3 from
// windows 0 and c4..c7 from windows 1, outputs s + 4 .. s + 7 from windows 1
// and 2.
inline __m128i splitSums8(const pixel* s, const ByteTaps& taps)
{
    const __m128i v = _mm_loadu_si128((const __m128i*)(s - 3));
    const __m128i a = _mm_shuffle_epi8(v, _mm_load_si128((const __m128i*)zorv_tab_Tm[0]));
    const __m128i b = _mm_shuffle_epi8(v, _mm_load_si128((const __m128i*)zorv_tab_Tm[1]));
    const __m128i c = _mm_shuffle_epi8(v, _mm_load_si128((const __m128i*)zorv_tab_Tm[2]));
    const __m128i lo = _mm_add_epi16(_mm_maddubs_epi16(a, taps.first), _mm_maddubs_epi16(b, taps.last));
    const __m128i hi = _mm_add_epi16(_mm_maddubs_epi16(b, taps.first), _mm_maddubs_epi16(c, taps.last));
    return _mm_hadd_epi16(lo, hi);
}

// The low 8 pixel bytes of p as intermediates, 64p - 8192: each pixel paired
// with 128 and multiplied-added by (64, -64).
inline __m128i pixelsToShort8(__m128i p)
{
    return _mm_maddubs_epi16(_mm_unpacklo_epi8(p, _mm_load_si128((const __m128i*)zorv_pb_128)),
                             _mm_load_si128((const __m128i*)zorv_tab_c_64_n64));
}
inline __m128i highPixelsToShort8(__m128i p)
{
    return _mm_maddubs_epi16(_mm_unpackhi_epi8(p, _mm_load_si128((const __m128i*)zorv_pb_128)),
                             _mm_load_si128((const __m128i*)zorv_tab_c_64_n64));
}

} // namespace
} // namespace zorv

#endif
