// The lowres-plane members for the MMX2, SSE2, SSSE3, AVX, XOP and (8-bit)
// AVX2 units (internal to each unit). Every member walks the planes from
// the last output row up and each row from its right end to the left, one
// step of output columns at a time: per step it averages the row pairs
// (r0, r1) and (r1, r2) over the step's source samples, averages each with
// itself shifted by one sample, and splits even samples (destination 0 or
// V) from odd ones (H or C). Vertical averages come first, as in the
// portable kernel, so every value equals its.
//
// Steps are 8 bytes of output for MMX2 (taken from the right end of the
// width: up to a step less one column is written left of column 0), 16 for
// SSE2 to XOP and 32 for AVX2 (from the width rounded up to the step:
// columns up to it are written). The SSE2 to XOP members load the source
// aligned (source, destinations and strides 16-byte aligned) and read the
// aligned vector after each step's source.
#ifndef YATZ_COMMON_X86_MC_LOWRES_H
#define YATZ_COMMON_X86_MC_LOWRES_H

#include <cstdint>

#include "yatz/common/x86/mc.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#else
#include <xmmintrin.h>

#include "yatz/common/x86/mc-mmx.h"
#endif
#if defined(__SSSE3__)
#include <tmmintrin.h>
#endif
#if defined(__AVX2__)
#include <immintrin.h>
#endif

// A helper handed to the walk templates as a lambda: as a function pointer
// it is called, not inlined, several times per step.
#define YATZ_LOWRES_FN(f) [](auto&&... args) { return f(args...); }

namespace {

constexpr int kLowresElem = (int)sizeof(pixel);

// The walk: `cols` output columns per step; fromRightEnd starts at
// width - cols (MMX2), else at the width rounded up to cols.
template<class Half>
inline void lowres_walk(const Half& half, int cols, bool fromRightEnd, pixel* src0, pixel* dst0, pixel* dsth,
                        pixel* dstv, pixel* dstc, intptr_t i_src, intptr_t i_dst, int width, int height)
{
    const int first = fromRightEnd ? width - cols : (width + cols - 1) / cols * cols - cols;
    for (int y = height - 1; y >= 0; y--) {
        pixel* r0 = src0 + 2 * y * i_src;
        pixel* r1 = r0 + i_src;
        pixel* r2 = r1 + i_src;
        const intptr_t d = y * i_dst;
        for (int x = first; x > -cols; x -= cols) {
            half(r0 + 2 * x, r1 + 2 * x, dst0 + d + x, dsth + d + x);
            half(r1 + 2 * x, r2 + 2 * x, dstv + d + x, dstc + d + x);
        }
    }
}

#if !defined(__SSE2__)

// MMX2: 8 bytes of output per step from two registers of each row and the
// same one sample on.
inline __m64 avg_mmx(__m64 a, __m64 b)
{
    return YATZ_BIT_DEPTH == 8 ? _mm_avg_pu8(a, b) : _mm_avg_pu16(a, b);
}

// The four registers of one row that a step reads: samples 0 and n (v) and
// the same one sample on (s).
struct MmxRow
{
    __m64 v0, v1, s0, s1;
};

// Each from its own unaligned load.
struct PlainRowMmx
{
    MmxRow operator()(const pixel* r) const
    {
        constexpr int n = 8 / kLowresElem;
        return {load8(r), load8(r + n), load8(r + 1), load8(r + n + 1)};
    }
};

// All four from the three aligned quadwords that hold them, shifted
// together (a shift by 64 gives zero), so that no load straddles an 8-byte
// boundary; every quadword holds a sample of the step.
struct AlignedRowMmx
{
    MmxRow operator()(const pixel* r) const
    {
        const uintptr_t at = (uintptr_t)r, offset = at & 7;
        const __m64* q = (const __m64*)(at - offset);
        const __m64 a0 = q[0], a1 = q[1], a2 = q[2];
        const __m64 k = _mm_cvtsi32_si64((int)offset * 8), kc = _mm_cvtsi32_si64(64 - (int)offset * 8);
        const __m64 k1 = _mm_cvtsi32_si64((int)offset * 8 + 8 * kLowresElem);
        const __m64 k1c = _mm_cvtsi32_si64(64 - (int)offset * 8 - 8 * kLowresElem);
        auto join = [](__m64 lo, __m64 hi, __m64 right, __m64 left) {
            return _mm_or_si64(_mm_srl_si64(lo, right), _mm_sll_si64(hi, left));
        };
        return {join(a0, a1, k, kc), join(a1, a2, k, kc), join(a0, a1, k1, k1c), join(a1, a2, k1, k1c)};
    }
};

template<class Row>
inline void lowres_half_mmx(const Row& row, const pixel* ra, const pixel* rb, pixel* even, pixel* odd)
{
    const MmxRow a = row(ra), b = row(rb);
    const __m64 v0 = avg_mmx(a.v0, b.v0), v1 = avg_mmx(a.v1, b.v1);
    const __m64 s0 = avg_mmx(a.s0, b.s0), s1 = avg_mmx(a.s1, b.s1);
    const __m64 h0 = avg_mmx(v0, s0), h1 = avg_mmx(v1, s1);
#if YATZ_BIT_DEPTH == 8
    const __m64 low = _mm_set1_pi16(0xff);
    store8(even, _mm_packs_pu16(_mm_and_si64(h0, low), _mm_and_si64(h1, low)));
    store8(odd, _mm_packs_pu16(_mm_srli_pi16(h0, 8), _mm_srli_pi16(h1, 8)));
#else
    const __m64 low = _mm_set1_pi32(0xffff);
    store8(even, _mm_packs_pi32(_mm_and_si64(h0, low), _mm_and_si64(h1, low)));
    store8(odd, _mm_packs_pi32(_mm_srli_pi32(h0, 16), _mm_srli_pi32(h1, 16)));
#endif
}

template<class Row>
inline void lowres_mmx(const Row& row, pixel* src0, pixel* dst0, pixel* dsth, pixel* dstv, pixel* dstc,
                       intptr_t i_src, intptr_t i_dst, int width, int height)
{
    const auto half = [&](const pixel* ra, const pixel* rb, pixel* even, pixel* odd) {
        lowres_half_mmx(row, ra, rb, even, odd);
    };
    lowres_walk(half, 8 / kLowresElem, true, src0, dst0, dsth, dstv, dstc, i_src, i_dst, width, height);
}

#else

inline __m128i avg_sse(__m128i a, __m128i b)
{
    return YATZ_BIT_DEPTH == 8 ? _mm_avg_epu8(a, b) : _mm_avg_epu16(a, b);
}

// The samples from one on of the vector pair (a, b).
inline __m128i shift_one_sse2(__m128i a, __m128i b)
{
    return _mm_or_si128(_mm_srli_si128(a, kLowresElem), _mm_slli_si128(b, 16 - kLowresElem));
}

// Even and odd samples of the vector pair (a, b), by masks, shifts and packs.
inline void split_sse2(__m128i a, __m128i b, __m128i& even, __m128i& odd)
{
#if YATZ_BIT_DEPTH == 8
    const __m128i low = _mm_set1_epi16(0xff);
    even = _mm_packus_epi16(_mm_and_si128(a, low), _mm_and_si128(b, low));
    odd = _mm_packus_epi16(_mm_srli_epi16(a, 8), _mm_srli_epi16(b, 8));
#else
    const __m128i low = _mm_set1_epi32(0xffff);
    even = _mm_packs_epi32(_mm_and_si128(a, low), _mm_and_si128(b, low));
    odd = _mm_packs_epi32(_mm_srli_epi32(a, 16), _mm_srli_epi32(b, 16));
#endif
}

// One 16-byte step: the shift and the split of the set.
template<class Shift, class Split>
inline void lowres_half_sse(const Shift& shift, const Split& split, const pixel* ra, const pixel* rb, pixel* even,
                            pixel* odd)
{
    constexpr int n = 16 / kLowresElem;
    const __m128i v0 = avg_sse(_mm_load_si128((const __m128i*)ra), _mm_load_si128((const __m128i*)rb));
    const __m128i v1 = avg_sse(_mm_load_si128((const __m128i*)(ra + n)), _mm_load_si128((const __m128i*)(rb + n)));
    const __m128i v2 =
        avg_sse(_mm_load_si128((const __m128i*)(ra + 2 * n)), _mm_load_si128((const __m128i*)(rb + 2 * n)));
    __m128i e, o;
    split(avg_sse(v0, shift(v0, v1)), avg_sse(v1, shift(v1, v2)), e, o);
    _mm_store_si128((__m128i*)even, e);
    _mm_store_si128((__m128i*)odd, o);
}

template<class Shift, class Split>
inline void lowres_sse(const Shift& shift, const Split& split, pixel* src0, pixel* dst0, pixel* dsth, pixel* dstv,
                       pixel* dstc, intptr_t i_src, intptr_t i_dst, int width, int height)
{
    const auto half = [&](const pixel* ra, const pixel* rb, pixel* even, pixel* odd) {
        lowres_half_sse(shift, split, ra, rb, even, odd);
    };
    lowres_walk(half, 16 / kLowresElem, false, src0, dst0, dsth, dstv, dstc, i_src, i_dst, width, height);
}

#if defined(__SSSE3__)
inline __m128i shift_one_alignr(__m128i a, __m128i b)
{
    return _mm_alignr_epi8(b, a, kLowresElem);
}
#endif

#if defined(__AVX2__) && YATZ_BIT_DEPTH == 8
// AVX2: 32 output columns per step from unaligned loads at 0 and one on;
// even and odd bytes gathered per lane by a shuffle, the lanes put in order.
inline void lowres_half_avx2(const pixel* ra, const pixel* rb, pixel* even, pixel* odd)
{
    auto avg = [](const pixel* a, const pixel* b) {
        return _mm256_avg_epu8(_mm256_loadu_si256((const __m256i*)a), _mm256_loadu_si256((const __m256i*)b));
    };
    const __m256i h0 = _mm256_avg_epu8(avg(ra, rb), avg(ra + 1, rb + 1));
    const __m256i h1 = _mm256_avg_epu8(avg(ra + 32, rb + 32), avg(ra + 33, rb + 33));
    const __m256i gather = _mm256_broadcastsi128_si256(
        _mm_setr_epi8(0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15));
    const __m256i g0 = _mm256_shuffle_epi8(h0, gather), g1 = _mm256_shuffle_epi8(h1, gather);
    _mm256_storeu_si256((__m256i*)even,
                        _mm256_permute4x64_epi64(_mm256_unpacklo_epi64(g0, g1), _MM_SHUFFLE(3, 1, 2, 0)));
    _mm256_storeu_si256((__m256i*)odd,
                        _mm256_permute4x64_epi64(_mm256_unpackhi_epi64(g0, g1), _MM_SHUFFLE(3, 1, 2, 0)));
}
#endif

#endif

} // namespace

#endif
