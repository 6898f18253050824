// The horizontal sum of 32-bit lanes that closes most pixel members, for
// the units of SSE2 and above. Wrapping sums: callers keep the total in
// range. Internal to each unit.
#ifndef YATZ_COMMON_X86_PIXEL_LANES_H
#define YATZ_COMMON_X86_PIXEL_LANES_H

#include <emmintrin.h>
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

#if defined(__AVX2__)
inline int sum_epi32(__m256i v)
{
    return sum_epi32(_mm_add_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1)));
}
#endif

} // namespace

#endif
