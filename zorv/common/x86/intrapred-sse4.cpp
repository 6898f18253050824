#include "zorv/common/x86/intrapred.h"

#include "zorv/common/x86/intrapred-kernels.h"

#include <smmintrin.h>

namespace zorv {

namespace {

// [1 2 1] along the chain below-left end .. left(0), corner, above(0) ..
// above-right end, in groups of eight 16-bit lanes. Reads src[0..4N] only;
// dst may start right after src (every load precedes the first store into
// src + 4N + 1 onward, and no load reaches it). The lanes whose neighbours
// are not their array neighbours (the corner, left(0)) and the two copied
// ends are written last.
template<int N> void smooth(const uint8_t* src, uint8_t* dst)
{
    constexpr int G = 4 * N / 8;
    const uint8_t aboveEnd = src[2 * N], leftEnd = src[4 * N];
    const int left0 = (src[0] + 2 * src[2 * N + 1] + src[2 * N + 2] + 2) >> 2;
    const int corner0 = (src[1] + 2 * src[0] + src[2 * N + 1] + 2) >> 2;
    __m128i out[G];
    __m128i prev = _mm_setzero_si128(), cur = _mm_cvtepu8_epi16(load8Bytes(src));
    ZORV_UNROLL
    for (int g = 0; g < G; g++)
    {
        const __m128i next = _mm_cvtepu8_epi16(load8Bytes(src + 8 * g + 8));
        const __m128i after = _mm_alignr_epi8(next, cur, 2);
        const __m128i before = _mm_alignr_epi8(cur, prev, 14);
        const __m128i sum = _mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(cur, 1), before), after);
        out[g] = _mm_srli_epi16(_mm_add_epi16(sum, _mm_set1_epi16(2)), 2);
        prev = cur;
        cur = next;
    }
    ZORV_UNROLL
    for (int g = 0; g < G; g += 2)
        _mm_storeu_si128((__m128i*)(dst + 8 * g), _mm_packus_epi16(out[g], out[g + 1]));
    dst[0] = (uint8_t)corner0;
    dst[2 * N] = aboveEnd;
    dst[2 * N + 1] = (uint8_t)left0;
    dst[4 * N] = leftEnd;
}

} // namespace

#define ZORV_DC_PLANAR_SSE4(N) ZORV_DEFINE_DC_PLANAR(N, sse4)
ZORV_FOR_EACH_INTRA_SIZE(ZORV_DC_PLANAR_SSE4)
#undef ZORV_DC_PLANAR_SSE4

#define ZORV_INTRA_FILTER_SSE4(N)                                                \
    void zorv_intra_filter_##N##x##N##_sse4(const pixel* src, pixel* dst)       \
    {                                                                            \
        smooth<N>(src, dst);                                                     \
    }
ZORV_FOR_EACH_INTRA_SIZE(ZORV_INTRA_FILTER_SSE4)
#undef ZORV_INTRA_FILTER_SSE4

} // namespace zorv
