// SSD of interleaved chroma pairs on 128-bit registers, for the units of
// SSE2 and above: each step takes 16 bytes of both rows, splits the U
// (even) and V (odd) differences apart and squares and pair-sums each
// into four 32-bit lanes by the word multiply-add. A row's lanes are
// widened to 64 bits before they join the totals: one lane holds at most
// a quarter of a row's squares, so the sums are exact 64-bit values for
// any width the planes allow. XOP units square and accumulate in one
// multiply-add with accumulation (vpmadcswd). Internal to each unit.
#ifndef YATZ_COMMON_X86_PIXEL_NV12_SSE_H
#define YATZ_COMMON_X86_PIXEL_NV12_SSE_H

#include <emmintrin.h>

#include "yatz/common/x86/pixel.h"
#if defined(__XOP__)
#include "yatz/common/x86/xopops.h"
#endif

namespace {

// Samples of one 16-byte step.
const int kNv12Step = 16 / (int)sizeof(pixel);

template<bool Aligned>
inline __m128i load_step(const pixel* p)
{
    return Aligned ? _mm_load_si128((const __m128i*)p) : _mm_loadu_si128((const __m128i*)p);
}

// acc plus the pair sums of the products a x b, in 32-bit lanes.
inline __m128i madd_acc(__m128i a, __m128i b, __m128i acc)
{
#if defined(__XOP__)
    return xop::vpmadcswd(a, b, acc);
#else
    return _mm_add_epi32(acc, _mm_madd_epi16(a, b));
#endif
}

// Adds one step's U and V squares to the row's lanes.
inline void nv12_step(__m128i a, __m128i b, __m128i& u, __m128i& v)
{
#if YATZ_BIT_DEPTH == 8
    const __m128i d = _mm_or_si128(_mm_subs_epu8(a, b), _mm_subs_epu8(b, a));
    const __m128i du = _mm_and_si128(d, _mm_set1_epi16(0x00ff)), dv = _mm_srli_epi16(d, 8);
    u = madd_acc(du, du, u);
    v = madd_acc(dv, dv, v);
#else
    // Word pairs (U, V): multiplying by the difference with one word of each
    // pair cleared keeps the other's square alone.
    const __m128i d = _mm_sub_epi16(a, b);
    u = madd_acc(d, _mm_and_si128(d, _mm_set1_epi32(0x0000ffff)), u);
    v = madd_acc(d, _mm_andnot_si128(_mm_set1_epi32(0x0000ffff), d), v);
#endif
}

// Four 32-bit lanes, read as unsigned, added into two 64-bit lanes.
inline __m128i widen_add(__m128i total, __m128i lanes)
{
    const __m128i z = _mm_setzero_si128();
    return _mm_add_epi64(total, _mm_add_epi64(_mm_unpacklo_epi32(lanes, z), _mm_unpackhi_epi32(lanes, z)));
}

inline uint64_t sum_u64(__m128i v)
{
    uint64_t lanes[2];
    _mm_storeu_si128((__m128i*)lanes, v);
    return lanes[0] + lanes[1];
}

template<bool Aligned>
void ssd_nv12_core_128(pixel* p1, intptr_t s1, pixel* p2, intptr_t s2, int width, int height, uint64_t* ssd_u,
                       uint64_t* ssd_v)
{
    __m128i tu = _mm_setzero_si128(), tv = _mm_setzero_si128();
    for (int y = 0; y < height; y++, p1 += s1, p2 += s2) {
        __m128i u = _mm_setzero_si128(), v = _mm_setzero_si128();
        for (int x = 0; x < 2 * width; x += kNv12Step)
            nv12_step(load_step<Aligned>(p1 + x), load_step<Aligned>(p2 + x), u, v);
        tu = widen_add(tu, u);
        tv = widen_add(tv, v);
    }
    *ssd_u = sum_u64(tu);
    *ssd_v = sum_u64(tv);
}

} // namespace

#endif
