// The horizontal sum of 32-bit lanes that closes most pixel members, and
// the word butterflies of the 4-point transforms, for the units of SSE2
// and above. Wrapping sums: callers keep the total in range. Internal to
// each unit.
#ifndef YATZ_COMMON_X86_PIXEL_LANES_H
#define YATZ_COMMON_X86_PIXEL_LANES_H

#include <emmintrin.h>
#if defined(__SSSE3__)
#include <tmmintrin.h>
#endif
#if defined(__AVX2__)
#include <immintrin.h>
#endif

namespace {

// The sum of the four lanes in every lane: each add pairs a lane with its
// partner in the other half, then in the other pair, so no lane is left
// holding a partial sum (a caller may go on in vector form).
inline __m128i lane_total_epi32(__m128i v)
{
    v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 3, 2)));
    return _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(2, 3, 0, 1)));
}

inline int sum_epi32(__m128i v)
{
    return _mm_cvtsi128_si32(lane_total_epi32(v));
}

// Word butterflies (x, y) -> (x + y, x - y) over partner words STEP
// apart (1: pairs, 2: pairs of pairs) within each 64-bit half. With SSSE3
// the partner is added to the word negated or not by psignw, in place of
// a sum and a difference blended by masks.
template<int STEP>
__m128i word_stage(__m128i v)
{
    const __m128i partner = STEP == 1 ? _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, 0xb1), 0xb1)
                                      : _mm_shuffle_epi32(v, _MM_SHUFFLE(2, 3, 0, 1));
#if defined(__SSSE3__)
    const __m128i sign = STEP == 1 ? _mm_set_epi16(-1, 1, -1, 1, -1, 1, -1, 1) : _mm_set_epi16(-1, -1, 1, 1, -1, -1, 1, 1);
    return _mm_add_epi16(partner, _mm_sign_epi16(v, sign));
#else
    const __m128i low = STEP == 1 ? _mm_set_epi16(0, -1, 0, -1, 0, -1, 0, -1) : _mm_set_epi16(0, 0, -1, -1, 0, 0, -1, -1);
    const __m128i sum = _mm_add_epi16(v, partner), diff = _mm_sub_epi16(partner, v);
    return _mm_or_si128(_mm_and_si128(low, sum), _mm_andnot_si128(low, diff));
#endif
}

#if defined(__AVX2__)
inline int sum_epi32(__m256i v)
{
    return sum_epi32(_mm_add_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1)));
}
#endif

} // namespace

#endif
