// The 16-wide split route of the SSE2 and SSSE3 cache-line-split SAD
// members (8-bit): the candidate's rows are read as the two 16-byte units
// from its address rounded down to 16, and each row is put together by
// Join<k>, k = address mod 16, which must be a constant of the
// instruction: one row loop per k, picked from a table. psadbw with the
// first block's 16-byte-aligned rows; two rows per step, 16-bit sums in
// both halves added at the end. Internal to each unit.
#ifndef YATZ_COMMON_X86_PIXEL_SAD_CACHE_SSE_H
#define YATZ_COMMON_X86_PIXEL_SAD_CACHE_SSE_H

#include "yatz/common/x86/pixel-sad-cache.h"

#include <emmintrin.h>
#include <utility>

namespace {

using split_rows_fn = int (*)(const pixel*, intptr_t, const uint8_t*, intptr_t);

// Later rows start sb bytes on from the first: their units are loaded
// without an alignment demand, so any stride gives the exact sum; at the
// planes' strides (multiples of 16) they are the aligned units.
template<template<int> class Join, int K, int H>
int split_rows(const pixel* a, intptr_t sa, const uint8_t* base, intptr_t sb)
{
    __m128i acc0 = _mm_setzero_si128(), acc1 = _mm_setzero_si128();
    #pragma GCC unroll 8
    for (int y = 0; y < H; y += 2) {
        const uint8_t* row0 = base + y * sb;
        const uint8_t* row1 = row0 + sb;
        const __m128i r0 = Join<K>::row(_mm_loadu_si128((const __m128i*)row0),
                                        _mm_loadu_si128((const __m128i*)(row0 + 16)));
        const __m128i r1 = Join<K>::row(_mm_loadu_si128((const __m128i*)row1),
                                        _mm_loadu_si128((const __m128i*)(row1 + 16)));
        acc0 = _mm_add_epi16(acc0, _mm_sad_epu8(r0, _mm_load_si128((const __m128i*)(a + y * sa))));
        acc1 = _mm_add_epi16(acc1, _mm_sad_epu8(r1, _mm_load_si128((const __m128i*)(a + (y + 1) * sa))));
    }
    const __m128i acc = _mm_add_epi16(acc0, acc1);
    return _mm_cvtsi128_si32(_mm_add_epi16(acc, _mm_srli_si128(acc, 8)));
}

// The row loops of every k, indexed by k.
template<template<int> class Join, int H, class Ks>
struct SplitTable;
template<template<int> class Join, int H, int... K>
struct SplitTable<Join, H, std::integer_sequence<int, K...>>
{
    static constexpr split_rows_fn loops[sizeof...(K)] = {&split_rows<Join, K, H>...};
};

template<template<int> class Join, int H>
int sad16_split(pixel* a, intptr_t sa, pixel* b, intptr_t sb)
{
    const uintptr_t address = (uintptr_t)b;
    return SplitTable<Join, H, std::make_integer_sequence<int, 16>>::loops[address & 15](
        a, sa, (const uint8_t*)(address & ~(uintptr_t)15), sb);
}

} // namespace

#endif
