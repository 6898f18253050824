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

// The eight taps of a phase in both halves (window form).
struct ByteTaps
{
    __m128i both;
    explicit ByteTaps(int coeffIdx)
    {
        const __m128i row = _mm_loadl_epi64((const __m128i*)zorv_tab_LumaCoeff[coeffIdx]);
        both = _mm_unpacklo_epi64(row, row);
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

// The byte tap pairs of a phase: pair m is (c2m, c2m+1) in every 2-byte
// lane, for a pair of adjacent columns or of consecutive rows.
struct PixelTaps
{
    __m128i pair[4];
    explicit PixelTaps(int coeffIdx)
    {
        for (int m = 0; m < 4; m++)
            pair[m] = _mm_load_si128((const __m128i*)zorv_tab_LumaCoeffVer[coeffIdx][m]);
    }
};

// The sums of the eight outputs at s .. s + 7 from one 16-byte load at
// s - 3: for each tap pair m the pairs of columns (s - 3 + 2m + i,
// s - 2 + 2m + i), i = 0 .. 7, shuffled into place, multiplied-added and
// summed. Against 4-byte windows summed by a horizontal add this spares
// the horizontal add, which costs more shuffle work than the one more
// window shuffle.
inline __m128i pairSums8(const pixel* s, const PixelTaps& taps)
{
    const __m128i v = _mm_loadu_si128((const __m128i*)(s - 3));
    __m128i sum = _mm_setzero_si128();
    ZORV_UNROLL
    for (int m = 0; m < 4; m++)
    {
        const int c = 2 * m;
        const __m128i pairs = _mm_setr_epi8(c, c + 1, c + 1, c + 2, c + 2, c + 3, c + 3, c + 4, c + 4, c + 5, c + 5,
                                            c + 6, c + 6, c + 7, c + 7, c + 8);
        const __m128i p = _mm_maddubs_epi16(_mm_shuffle_epi8(v, pairs), taps.pair[m]);
        sum = m ? _mm_add_epi16(sum, p) : p;
    }
    return sum;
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
