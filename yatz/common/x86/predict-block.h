// Bodies of the V, H and DC predictors of the 16x16 and chroma arrays over a
// vector of each unit's set (internal linkage: every unit keeps its own copy,
// built with its own flags). A row is stored as whole vectors; H broadcasts
// each row's left neighbour; the DC modes form their sums and then store
// rows of the DC values.
#ifndef YATZ_COMMON_X86_PREDICT_BLOCK_H
#define YATZ_COMMON_X86_PREDICT_BLOCK_H

#include "yatz/common/predict.h"

#include <immintrin.h>

namespace {

const int kStride = YATZ_FDEC_STRIDE;

#ifdef __MMX__
// 8-byte vectors in the MMX registers.
struct Vec64
{
    typedef __m64 T;
    static const int bytes = 8;
    static T load(const pixel* p) { return *(const __m64*)p; }
    static void store(pixel* p, T v) { *(__m64*)p = v; }
#if YATZ_BIT_DEPTH == 8
    static T splat(int v) { return _mm_set1_pi8((char)v); }
    // Four samples of lo, then four of hi.
    static T halves(int lo, int hi) { return _mm_unpacklo_pi32(splat(lo), splat(hi)); }
#else
    static T splat(int v) { return _mm_set1_pi16((short)v); }
#endif
};
#endif

#ifdef __SSE2__
// 16-byte vectors; the block rows of these members are 16-byte aligned.
struct Vec128
{
    typedef __m128i T;
    static const int bytes = 16;
    static T load(const pixel* p) { return _mm_load_si128((const __m128i*)p); }
    static void store(pixel* p, T v) { _mm_store_si128((__m128i*)p, v); }
#if YATZ_BIT_DEPTH == 8
    static T splat(int v) { return _mm_set1_epi8((char)v); }
#else
    static T splat(int v) { return _mm_set1_epi16((short)v); }
    // Four samples of lo, then four of hi.
    static T halves(int lo, int hi) { return _mm_unpacklo_epi64(splat(lo), splat(hi)); }
#endif
};
#elif defined(__SSE__)
// 16-byte moves through the SSE registers (no integer operations).
struct Vec128
{
    typedef __m128 T;
    static const int bytes = 16;
    static T load(const pixel* p) { return _mm_load_ps((const float*)p); }
    static void store(pixel* p, T v) { _mm_store_ps((float*)p, v); }
};
#endif

#ifdef __AVX__
// 32-byte vectors (a 16x16 row of 16-bit samples), unaligned accesses.
struct Vec256
{
    typedef __m256i T;
    static const int bytes = 32;
    static T load(const pixel* p) { return _mm256_loadu_si256((const __m256i*)p); }
    static void store(pixel* p, T v) { _mm256_storeu_si256((__m256i*)p, v); }
#ifdef __AVX2__
    static T splat(int v) { return _mm256_set1_epi16((short)v); }
#endif
};
#endif

template <class V, int w>
struct Row
{
    static const int n = (int)(w * sizeof(pixel)) / V::bytes; // vectors per row
    static const int step = V::bytes / (int)sizeof(pixel);    // samples per vector
    static_assert(n > 0, "a row holds whole vectors");
};

template <class V, int w, int h>
inline void predict_v(pixel* src)
{
    typename V::T t[Row<V, w>::n];
    for (int k = 0; k < Row<V, w>::n; k++)
        t[k] = V::load(src - kStride + k * Row<V, w>::step);
#pragma GCC unroll 16
    for (int y = 0; y < h; y++)
        for (int k = 0; k < Row<V, w>::n; k++)
            V::store(src + y * kStride + k * Row<V, w>::step, t[k]);
}

template <class V, int w, int h>
inline void predict_h(pixel* src)
{
#pragma GCC unroll 16
    for (int y = 0; y < h; y++) {
        const typename V::T v = V::splat(src[y * kStride - 1]);
        for (int k = 0; k < Row<V, w>::n; k++)
            V::store(src + y * kStride + k * Row<V, w>::step, v);
    }
}

template <class V, int w, int h>
inline void fill_flat(pixel* src, int value)
{
    const typename V::T v = V::splat(value);
#pragma GCC unroll 16
    for (int y = 0; y < h; y++)
        for (int k = 0; k < Row<V, w>::n; k++)
            V::store(src + y * kStride + k * Row<V, w>::step, v);
}

inline int sum_top_row(const pixel* src, int from, int count)
{
    int s = 0;
    for (int x = from; x < from + count; x++)
        s += src[x - kStride];
    return s;
}

inline int sum_left_column(const pixel* src, int from, int count)
{
    int s = 0;
    for (int y = from; y < from + count; y++)
        s += src[y * kStride - 1];
    return s;
}

template <class V>
inline void predict16x16_dc(pixel* src)
{
    fill_flat<V, 16, 16>(src, (sum_top_row(src, 0, 16) + sum_left_column(src, 0, 16) + 16) >> 5);
}
template <class V>
inline void predict16x16_dc_top(pixel* src)
{
    fill_flat<V, 16, 16>(src, (sum_top_row(src, 0, 16) + 8) >> 4);
}
template <class V>
inline void predict16x16_dc_left(pixel* src)
{
    fill_flat<V, 16, 16>(src, (sum_left_column(src, 0, 16) + 8) >> 4);
}

// Chroma: four-row bands of two 4x4 DC values. The row is built in
// registers: one vector of both halves when a vector holds the 8 samples,
// else a broadcast of the half each vector lies in.
template <class V>
inline void store_band(pixel* src, int band, int left, int right)
{
    typename V::T row[Row<V, 8>::n];
    for (int k = 0; k < Row<V, 8>::n; k++) {
        if constexpr (Row<V, 8>::step == 8)
            row[k] = V::halves(left, right);
        else
            row[k] = V::splat(k * Row<V, 8>::step < 4 ? left : right);
    }
    for (int y = 4 * band; y < 4 * band + 4; y++)
        for (int k = 0; k < Row<V, 8>::n; k++)
            V::store(src + y * kStride + k * Row<V, 8>::step, row[k]);
}

template <class V, int h>
inline void predict_chroma_dc(pixel* src)
{
    const int s0 = sum_top_row(src, 0, 4), s1 = sum_top_row(src, 4, 4);
    for (int k = 0; k < h / 4; k++) {
        const int l = sum_left_column(src, 4 * k, 4);
        if (k == 0)
            store_band<V>(src, 0, (s0 + l + 4) >> 3, (s1 + 2) >> 2);
        else
            store_band<V>(src, k, (l + 2) >> 2, (s1 + l + 4) >> 3);
    }
}

template <class V, int h>
inline void predict_chroma_dc_top(pixel* src)
{
    const int d0 = (sum_top_row(src, 0, 4) + 2) >> 2, d1 = (sum_top_row(src, 4, 4) + 2) >> 2;
    for (int k = 0; k < h / 4; k++)
        store_band<V>(src, k, d0, d1);
}

} // namespace

#endif
