// The plane-copy, (de)interleave, v210 and aligned memcpy/memzero members
// for the MMX2, SSE, SSE2, SSSE3, AVX, AVX2 and AVX-512 units. Internal to
// each unit; each unit defines the members of its set with the
// YATZ_X86_DEFINE_* macros at the end.
//
// What they may write beyond the portable kernels (the checker's models):
// - the whole-plane wrappers of plane_copy, plane_copy_swap and
//   plane_copy_interleave run their core over every row but the one last
//   in memory (rows 1 ... h - 1 when the source stride, for interleave the
//   U stride, is zero or negative) at the width rounded up to the granule,
//   reading and writing up to the granule past w there; the row last in
//   memory is done exactly. plane_copy takes the portable copy below 256
//   samples; interleave takes it below 16 samples and whenever the U and V
//   strides differ in sign.
// - the interleave cores then fill each row they handle from sample 2 w on
//   with 32-byte runs of the last 8-byte (MMX2) or 16-byte interleaved
//   group, at least one run and more while the run starts below the
//   destination stride; the destination stride must leave room for them.
// The deinterleave members (plain and packed 4:2:2) and the RGB members
// read and write exactly the portable kernel's samples on every row: a
// caller's picture needs no room after its last row.
// The plane-copy cores store non-temporally: their destination (16-byte,
// AVX 32-byte aligned) keeps its alignment from row to row.
#ifndef YATZ_COMMON_X86_MC_PLANE_H
#define YATZ_COMMON_X86_MC_PLANE_H

#include <xmmintrin.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__SSSE3__)
#include <tmmintrin.h>
#endif
#if defined(__AVX__)
#include <immintrin.h>
#endif

#include <cstdint>
#include <cstring>

#include "yatz/common/predict.h"
#include "yatz/common/x86/mc.h"
#if !defined(__SSE2__)
#include "yatz/common/x86/mc-mmx.h"
#endif

namespace {

const int kElem = (int)sizeof(pixel);

inline intptr_t round_up_to(intptr_t x, intptr_t g)
{
    return (x + g - 1) / g * g;
}

// Whether the core's h - 1 rows start at row 1: with a zero or negative
// leading stride row 0 is the one last in memory, which is done exactly.
inline bool core_from_row_one(intptr_t stride)
{
    return stride <= 0;
}

// --- Whole-plane copies and the pair swap ---------------------------------

#if !defined(__SSE2__) || defined(__AVX__)
// The non-temporal copy rows: Vec moves B bytes (16: SSE, 32: AVX).
template<class Vec>
void copy_core(pixel* dst, intptr_t i_dst, pixel* src, intptr_t i_src, int w, int h)
{
    const intptr_t bytes = (intptr_t)w * kElem;
    for (int y = 0; y < h; y++, dst += i_dst, src += i_src) {
        uint8_t* d = (uint8_t*)dst;
        const uint8_t* s = (const uint8_t*)src;
        intptr_t x = 0;
        for (; x + 4 * Vec::B <= bytes; x += 4 * Vec::B) {
            Vec::prefetch(s + x + 256);
            for (int k = 0; k < 4; k++)
                Vec::stream(d + x + k * Vec::B, Vec::load(s + x + k * Vec::B));
        }
        for (; x < bytes; x += Vec::B)
            Vec::stream(d + x, Vec::load(s + x));
    }
    _mm_sfence();
}
#endif

#if !defined(__SSE2__)
struct CopySse
{
    static const int B = 16;
    static __m128 load(const void* p) { return _mm_loadu_ps((const float*)p); }
    static void stream(void* p, __m128 v) { _mm_stream_ps((float*)p, v); }
    static void prefetch(const void* p) { _mm_prefetch((const char*)p, _MM_HINT_NTA); }
};
#endif

#if defined(__AVX__) && !defined(__AVX2__) && !defined(__AVX512F__)
struct CopyAvx
{
    static const int B = 32;
    static __m256 load(const void* p) { return _mm256_loadu_ps((const float*)p); }
    static void stream(void* p, __m256 v) { _mm256_stream_ps((float*)p, v); }
    static void prefetch(const void*) {}
};
#endif

// The last row of plane_copy: 1, 2 and 4 bytes until the destination is
// 8-byte aligned, then a byte copy.
inline void copy_row_exact(pixel* dst, const pixel* src, int w)
{
    uint8_t* d = (uint8_t*)dst;
    const uint8_t* s = (const uint8_t*)src;
    size_t n = (size_t)w * kElem;
    for (size_t step = 1; step <= 4 && n; step *= 2)
        if (((uintptr_t)d & step) && n >= step) {
            memcpy(d, s, step);
            d += step, s += step, n -= step;
        }
    memcpy(d, s, n);
}

// The scheme of the whole-plane wrappers past their narrow-plane tests:
// core(first row, width, rows) over every row at once when w is a multiple
// of the granule g, else over the h - 1 rows but the one last in memory at
// w rounded up, and exact(row) for that row. The rows go by the leading
// source stride.
template<class Core, class Exact>
void whole_plane(intptr_t leadStride, int w, int h, int g, Core core, Exact exact)
{
    if (w % g == 0) {
        core(0, w, h);
        return;
    }
    const bool fromOne = core_from_row_one(leadStride);
    if (h > 1)
        core(fromOne ? 1 : 0, (int)round_up_to(w, g), h - 1);
    if (h > 0)
        exact(fromOne ? 0 : h - 1);
}

#define YATZ_X86_DEFINE_PLANE_COPY(sfx, Vec)                                                                      \
    extern "C" void yatz_plane_copy_core_##sfx(pixel* dst, intptr_t i_dst, pixel* src, intptr_t i_src, int w,   \
                                               int h)                                                            \
    {                                                                                                            \
        copy_core<Vec>(dst, i_dst, src, i_src, w, h);                                                             \
    }                                                                                                            \
    extern "C" void yatz_plane_copy_##sfx(pixel* dst, intptr_t i_dst, pixel* src, intptr_t i_src, int w, int h) \
    {                                                                                                            \
        if (w < 256) {                                                                                           \
            yatz_plane_copy_c(dst, i_dst, src, i_src, w, h);                                                     \
            return;                                                                                              \
        }                                                                                                        \
        whole_plane(                                                                                              \
            i_src, w, h, Vec::B / kElem,                                                                         \
            [&](int y, int cw, int ch) {                                                                         \
                yatz_plane_copy_core_##sfx(dst + y * i_dst, i_dst, src + y * i_src, i_src, cw, ch);              \
            },                                                                                                   \
            [&](int y) { copy_row_exact(dst + y * i_dst, src + y * i_src, w); });                                  \
    }

#if defined(__SSSE3__)
// Swaps the two samples of each pair: the byte order within each pair of
// samples reversed.
#if defined(__AVX2__)
inline __m256i swap_pairs(__m256i v)
{
    const __m256i order = YATZ_BIT_DEPTH == 8
                              ? _mm256_setr_epi8(1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14, 1, 0, 3, 2, 5, 4,
                                                 7, 6, 9, 8, 11, 10, 13, 12, 15, 14)
                              : _mm256_setr_epi8(2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13, 2, 3, 0, 1, 6, 7,
                                                 4, 5, 10, 11, 8, 9, 14, 15, 12, 13);
    return _mm256_shuffle_epi8(v, order);
}
const int kSwapBytes = 32;
inline void swap_step(uint8_t* d, const uint8_t* s)
{
    _mm256_stream_si256((__m256i*)d, swap_pairs(_mm256_loadu_si256((const __m256i*)s)));
}
#else
inline __m128i swap_pairs(__m128i v)
{
    const __m128i order = YATZ_BIT_DEPTH == 8 ? _mm_setr_epi8(1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14)
                                              : _mm_setr_epi8(2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13);
    return _mm_shuffle_epi8(v, order);
}
const int kSwapBytes = 16;
inline void swap_step(uint8_t* d, const uint8_t* s)
{
    _mm_stream_si128((__m128i*)d, swap_pairs(_mm_loadu_si128((const __m128i*)s)));
}
#endif

// w pairs (a multiple of the granule) of h rows; the destination aligned
// to the vector.
inline void swap_core(pixel* dst, intptr_t i_dst, pixel* src, intptr_t i_src, int w, int h)
{
    const intptr_t bytes = (intptr_t)2 * w * kElem;
    for (int y = 0; y < h; y++, dst += i_dst, src += i_src) {
        intptr_t x = 0;
        for (; x + 4 * kSwapBytes <= bytes; x += 4 * kSwapBytes)
            for (int k = 0; k < 4; k++)
                swap_step((uint8_t*)dst + x + k * kSwapBytes, (const uint8_t*)src + x + k * kSwapBytes);
        for (; x < bytes; x += kSwapBytes)
            swap_step((uint8_t*)dst + x, (const uint8_t*)src + x);
    }
    _mm_sfence();
}

#define YATZ_X86_DEFINE_PLANE_SWAP(sfx)                                                                           \
    extern "C" void yatz_plane_copy_swap_core_##sfx(pixel* dst, intptr_t i_dst, pixel* src, intptr_t i_src,      \
                                                    int w, int h)                                                \
    {                                                                                                            \
        swap_core(dst, i_dst, src, i_src, w, h);                                                                  \
    }                                                                                                            \
    extern "C" void yatz_plane_copy_swap_##sfx(pixel* dst, intptr_t i_dst, pixel* src, intptr_t i_src, int w,   \
                                               int h)                                                            \
    {                                                                                                            \
        const int g = kSwapBytes / (2 * kElem);                                                                  \
        if (w < g) {                                                                                             \
            yatz_plane_copy_swap_c(dst, i_dst, src, i_src, w, h);                                                \
            return;                                                                                              \
        }                                                                                                        \
        whole_plane(                                                                                              \
            i_src, w, h, g,                                                                                      \
            [&](int y, int cw, int ch) {                                                                         \
                yatz_plane_copy_swap_core_##sfx(dst + y * i_dst, i_dst, src + y * i_src, i_src, cw, ch);         \
            },                                                                                                   \
            [&](int y) {                                                                                         \
                pixel* d = dst + y * i_dst;                                                                      \
                pixel* s = src + y * i_src;                                                                      \
                const int whole = w / g * g;                                                                     \
                yatz_plane_copy_swap_core_##sfx(d, i_dst, s, i_src, whole, 1);                                   \
                yatz_plane_copy_swap_c(d + 2 * whole, i_dst, s + 2 * whole, i_src, w - whole, 1);                \
            });                                                                                                  \
    }
#endif

// --- Interleave ------------------------------------------------------------

#if !defined(__SSE2__)
// MMX2: 8-byte groups.
struct Pair
{
    typedef __m64 T;
    static const int B = 8;
    static T load(const void* p) { return load8(p); }
    static void stream(void* p, T v) { _mm_stream_pi((__m64*)p, v); }
    static void store(void* p, T v) { store8(p, v); }
    static T lo(T a, T b) { return YATZ_BIT_DEPTH == 8 ? _mm_unpacklo_pi8(a, b) : _mm_unpacklo_pi16(a, b); }
    static T hi(T a, T b) { return YATZ_BIT_DEPTH == 8 ? _mm_unpackhi_pi8(a, b) : _mm_unpackhi_pi16(a, b); }
    static T load_half(const void* p) { return load8(p); }
    static void end()
    {
        _mm_sfence();
        _mm_empty();
    }
};
#else
// SSE2 and AVX (VEX-coded): 16-byte groups.
struct Pair
{
    typedef __m128i T;
    static const int B = 16;
    static T load(const void* p) { return _mm_loadu_si128((const __m128i*)p); }
    static void stream(void* p, T v) { _mm_stream_si128((__m128i*)p, v); }
    static void store(void* p, T v) { _mm_storeu_si128((__m128i*)p, v); }
    static T lo(T a, T b) { return YATZ_BIT_DEPTH == 8 ? _mm_unpacklo_epi8(a, b) : _mm_unpacklo_epi16(a, b); }
    static T hi(T a, T b) { return YATZ_BIT_DEPTH == 8 ? _mm_unpackhi_epi8(a, b) : _mm_unpackhi_epi16(a, b); }
    static T load_half(const void* p) { return _mm_loadl_epi64((const __m128i*)p); }
    static void end() { _mm_sfence(); }
};
#endif

const int kInterleaveGranule = 16;

// Rows of w (a multiple of 16) samples of U and V interleaved, each row then
// filled from sample 2 w on with 32-byte runs of its last group.
inline void interleave_core(pixel* dst, intptr_t i_dst, pixel* srcu, intptr_t i_srcu, pixel* srcv, intptr_t i_srcv,
                            int w, int h)
{
    const int n = Pair::B / kElem; // samples of one source per vector
    for (int y = 0; y < h; y++, dst += i_dst, srcu += i_srcu, srcv += i_srcv) {
        _mm_prefetch((const char*)(srcu + i_srcu), _MM_HINT_T0);
        _mm_prefetch((const char*)(srcv + i_srcv), _MM_HINT_T0);
        Pair::T last = Pair::load(srcu);
        for (int x = 0; x < w; x += n) {
            const Pair::T u = Pair::load(srcu + x), v = Pair::load(srcv + x);
            Pair::stream(dst + 2 * x, Pair::lo(u, v));
            last = Pair::hi(u, v);
            Pair::stream(dst + 2 * x + n, last);
        }
        uint8_t* row = (uint8_t*)dst;
        intptr_t at = (intptr_t)2 * w * kElem;
        do {
            for (int k = 0; k < 32; k += Pair::B)
                Pair::stream(row + at + k, last);
            at += 32;
        } while (at < i_dst * kElem);
    }
    Pair::end();
}

#define YATZ_X86_DEFINE_PLANE_INTERLEAVE(sfx)                                                                     \
    extern "C" void yatz_plane_copy_interleave_core_##sfx(pixel* dst, intptr_t i_dst, pixel* srcu,               \
                                                          intptr_t i_srcu, pixel* srcv, intptr_t i_srcv, int w,  \
                                                          int h)                                                 \
    {                                                                                                            \
        interleave_core(dst, i_dst, srcu, i_srcu, srcv, i_srcv, w, h);                                            \
    }                                                                                                            \
    extern "C" void yatz_plane_copy_interleave_##sfx(pixel* dst, intptr_t i_dst, pixel* srcu, intptr_t i_srcu,  \
                                                     pixel* srcv, intptr_t i_srcv, int w, int h)                 \
    {                                                                                                            \
        if (w < kInterleaveGranule || (i_srcu > 0) != (i_srcv > 0)) {                                            \
            yatz_plane_copy_interleave_c(dst, i_dst, srcu, i_srcu, srcv, i_srcv, w, h);                          \
            return;                                                                                              \
        }                                                                                                        \
        whole_plane(                                                                                              \
            i_srcu, w, h, kInterleaveGranule,                                                                    \
            [&](int y, int cw, int ch) {                                                                         \
                yatz_plane_copy_interleave_core_##sfx(dst + y * i_dst, i_dst, srcu + y * i_srcu, i_srcu,         \
                                                      srcv + y * i_srcv, i_srcv, cw, ch);                        \
            },                                                                                                   \
            [&](int y) {                                                                                         \
                yatz_plane_copy_interleave_c(dst + y * i_dst, i_dst, srcu + y * i_srcu, i_srcu,                  \
                                             srcv + y * i_srcv, i_srcv, w, 1);                                   \
            });                                                                                                  \
    }

// Two reconstruction rows (U, V 32 samples apart) per step, 8 pairs a row;
// an odd last row alone.
inline void store_interleave_row(pixel* dst, const pixel* u, const pixel* v)
{
    if (YATZ_BIT_DEPTH == 8) {
        const Pair::T a = Pair::load_half(u), b = Pair::load_half(v);
        Pair::store(dst, Pair::lo(a, b));
        if (Pair::B == 8)
            Pair::store(dst + Pair::B / kElem, Pair::hi(a, b));
        return;
    }
    for (int x = 0; x < 8; x += Pair::B / kElem) {
        const Pair::T a = Pair::load(u + x), b = Pair::load(v + x);
        Pair::store(dst + 2 * x, Pair::lo(a, b));
        Pair::store(dst + 2 * x + Pair::B / kElem, Pair::hi(a, b));
    }
}

// The 4:2:0 macroblock's 8 rows in straight code, each half's loads first:
// every source row sits at a fixed offset, and the loop's counters and the
// odd-row test go.
inline void store_interleave_8_rows(pixel* dst, intptr_t i_dst, const pixel* u, const pixel* v)
{
    if (YATZ_BIT_DEPTH != 8 || Pair::B != 16) {
        for (int y = 0; y < 8; y++, dst += i_dst, u += YATZ_FDEC_STRIDE, v += YATZ_FDEC_STRIDE)
            store_interleave_row(dst, u, v);
        return;
    }
    for (int half = 0; half < 2; half++) {
        Pair::T a[4], b[4];
        for (int k = 0; k < 4; k++) {
            a[k] = Pair::load_half(u + (4 * half + k) * YATZ_FDEC_STRIDE);
            b[k] = Pair::load_half(v + (4 * half + k) * YATZ_FDEC_STRIDE);
        }
        for (int k = 0; k < 4; k++)
            Pair::store(dst + k * i_dst, Pair::lo(a[k], b[k]));
        dst += 4 * i_dst;
    }
}

#define YATZ_X86_DEFINE_STORE_INTERLEAVE(sfx)                                                                      \
    extern "C" void yatz_store_interleave_chroma_##sfx(pixel* dst, intptr_t i_dst, pixel* srcu, pixel* srcv,     \
                                                      int height)                                                \
    {                                                                                                            \
        if (height == 8) {                                                                                       \
            store_interleave_8_rows(dst, i_dst, srcu, srcv);                                                     \
            return;                                                                                              \
        }                                                                                                        \
        int y = 0;                                                                                               \
        for (; y + 2 <= height; y += 2, dst += 2 * i_dst, srcu += 2 * YATZ_FDEC_STRIDE, srcv += 2 * YATZ_FDEC_STRIDE) { \
            store_interleave_row(dst, srcu, srcv);                                                                 \
            store_interleave_row(dst + i_dst, srcu + YATZ_FDEC_STRIDE, srcv + YATZ_FDEC_STRIDE);                   \
        }                                                                                                        \
        if (y < height)                                                                                          \
            store_interleave_row(dst, srcu, srcv);                                                                 \
    }

// --- Deinterleave ----------------------------------------------------------

#if defined(__SSE2__)

// The even and the odd samples of the 2n samples in a, b (n per vector).
inline void split2(__m128i a, __m128i b, __m128i& even, __m128i& odd)
{
#if YATZ_BIT_DEPTH == 8
#if defined(__SSSE3__)
    const __m128i order = _mm_setr_epi8(0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15);
    a = _mm_shuffle_epi8(a, order);
    b = _mm_shuffle_epi8(b, order);
    even = _mm_unpacklo_epi64(a, b);
    odd = _mm_unpackhi_epi64(a, b);
#else
    const __m128i low = _mm_set1_epi16(0x00ff);
    even = _mm_packus_epi16(_mm_and_si128(a, low), _mm_and_si128(b, low));
    odd = _mm_packus_epi16(_mm_srli_epi16(a, 8), _mm_srli_epi16(b, 8));
#endif
#else
    // Words 0 2 1 3 in each half, then dwords 0 2 1 3: evens low, odds high.
    a = _mm_shuffle_epi32(_mm_shufflehi_epi16(_mm_shufflelo_epi16(a, 0xd8), 0xd8), 0xd8);
    b = _mm_shuffle_epi32(_mm_shufflehi_epi16(_mm_shufflelo_epi16(b, 0xd8), 0xd8), 0xd8);
    even = _mm_unpacklo_epi64(a, b);
    odd = _mm_unpackhi_epi64(a, b);
#endif
}

inline __m128i loadu(const pixel* p)
{
    return _mm_loadu_si128((const __m128i*)p);
}
inline void storeu(pixel* p, __m128i v)
{
    _mm_storeu_si128((__m128i*)p, v);
}

#if defined(__AVX2__)
// The same over 256 bits: in-lane split, then the lanes' halves gathered.
inline void split2(__m256i a, __m256i b, __m256i& even, __m256i& odd)
{
    const __m256i order = YATZ_BIT_DEPTH == 8
                              ? _mm256_setr_epi8(0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15, 0, 2, 4, 6, 8,
                                                 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15)
                              : _mm256_setr_epi8(0, 1, 4, 5, 8, 9, 12, 13, 2, 3, 6, 7, 10, 11, 14, 15, 0, 1, 4, 5, 8,
                                                 9, 12, 13, 2, 3, 6, 7, 10, 11, 14, 15);
    a = _mm256_permute4x64_epi64(_mm256_shuffle_epi8(a, order), 0xd8);
    b = _mm256_permute4x64_epi64(_mm256_shuffle_epi8(b, order), 0xd8);
    even = _mm256_permute2x128_si256(a, b, 0x20);
    odd = _mm256_permute2x128_si256(a, b, 0x31);
}
const int kDeinterleaveStep = 32;
inline void deinterleave_step(pixel* a, pixel* b, const pixel* src)
{
    const int n = 32 / kElem;
    for (int k = 0; k < kDeinterleaveStep; k += n) {
        __m256i e, o;
        split2(_mm256_loadu_si256((const __m256i*)(src + 2 * k)), _mm256_loadu_si256((const __m256i*)(src + 2 * k + n)),
               e, o);
        _mm256_storeu_si256((__m256i*)(a + k), e);
        _mm256_storeu_si256((__m256i*)(b + k), o);
    }
}
#else
const int kDeinterleaveStep = 16;
inline void deinterleave_step(pixel* a, pixel* b, const pixel* src)
{
    const int n = 16 / kElem;
    for (int k = 0; k < kDeinterleaveStep; k += n) {
        __m128i e, o;
        split2(loadu(src + 2 * k), loadu(src + 2 * k + n), e, o);
        storeu(a + k, e);
        storeu(b + k, o);
    }
}
#endif

// Exactly w samples of each row, read and written: whole steps, then one
// step ending at w (it repeats samples already done); rows narrower than a
// step go to the portable kernel.
inline void deinterleave_rows(pixel* dsta, intptr_t i_dsta, pixel* dstb, intptr_t i_dstb, pixel* src, intptr_t i_src,
                              int w, int h)
{
    if (w < kDeinterleaveStep) {
        yatz_plane_copy_deinterleave_c(dsta, i_dsta, dstb, i_dstb, src, i_src, w, h);
        return;
    }
    for (int y = 0; y < h; y++, dsta += i_dsta, dstb += i_dstb, src += i_src) {
        int x = 0;
        for (; x + kDeinterleaveStep <= w; x += kDeinterleaveStep)
            deinterleave_step(dsta + x, dstb + x, src + 2 * x);
        if (x < w)
            deinterleave_step(dsta + w - kDeinterleaveStep, dstb + w - kDeinterleaveStep,
                              src + 2 * (w - kDeinterleaveStep));
    }
}

#define YATZ_X86_DEFINE_PLANE_DEINTERLEAVE(sfx)                                                                    \
    extern "C" void yatz_plane_copy_deinterleave_##sfx(pixel* dsta, intptr_t i_dsta, pixel* dstb, intptr_t i_dstb, \
                                                       pixel* src, intptr_t i_src, int w, int h)                  \
    {                                                                                                             \
        deinterleave_rows(dsta, i_dsta, dstb, i_dstb, src, i_src, w, h);                                           \
    }                                                                                                             \
    extern "C" void yatz_plane_copy_deinterleave_yuyv_##sfx(pixel* dsta, intptr_t i_dsta, pixel* dstb,            \
                                                            intptr_t i_dstb, pixel* src, intptr_t i_src, int w,   \
                                                            int h)                                                \
    {                                                                                                             \
        deinterleave_rows(dsta, i_dsta, dstb, i_dstb, src, i_src, w, h);                                           \
    }

// One interleaved block row of 8 pairs into U and V halves.
inline void split_row(const pixel* src, __m128i& u, __m128i& v)
{
#if YATZ_BIT_DEPTH == 8
    const __m128i s = _mm_loadu_si128((const __m128i*)src);
#if defined(__SSSE3__)
    u = _mm_shuffle_epi8(s, _mm_setr_epi8(0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15));
#else
    u = _mm_packus_epi16(_mm_and_si128(s, _mm_set1_epi16(0x00ff)), _mm_srli_epi16(s, 8));
#endif
    v = _mm_unpackhi_epi64(u, u); // u holds U low, V high
#else
    split2(loadu(src), loadu(src + 8), u, v);
#endif
}

// fenc rows: U then V, YATZ_FENC_STRIDE samples apart; fdec rows: U at 0
// and V at 16, YATZ_FDEC_STRIDE apart. Two rows per step, an odd last row
// alone.
template<int DstStride>
inline void load_deinterleave_row(pixel* dst, const pixel* src)
{
    __m128i u, v;
    split_row(src, u, v);
#if YATZ_BIT_DEPTH == 8
    if (DstStride == YATZ_FENC_STRIDE) {
        storeu(dst, u);
        return;
    }
    _mm_storel_epi64((__m128i*)dst, u);
    _mm_storel_epi64((__m128i*)(dst + 16), v);
#else
    storeu(dst, u);
    storeu(dst + DstStride / 2, v);
#endif
}

// The 4:2:0 macroblock's 8 rows in straight code, each half's loads first.
template<int DstStride>
inline void load_deinterleave_8_rows(pixel* dst, const pixel* src, intptr_t i_src)
{
    for (int half = 0; half < 2; half++, dst += 4 * DstStride, src += 4 * i_src) {
        __m128i u[4], v[4];
        for (int k = 0; k < 4; k++)
            split_row(src + k * i_src, u[k], v[k]);
        for (int k = 0; k < 4; k++) {
#if YATZ_BIT_DEPTH == 8
            if (DstStride == YATZ_FENC_STRIDE) {
                storeu(dst + k * DstStride, u[k]);
                continue;
            }
            _mm_storel_epi64((__m128i*)(dst + k * DstStride), u[k]);
            _mm_storel_epi64((__m128i*)(dst + k * DstStride + 16), v[k]);
#else
            storeu(dst + k * DstStride, u[k]);
            storeu(dst + k * DstStride + DstStride / 2, v[k]);
#endif
        }
    }
}

template<int DstStride>
inline void load_deinterleave(pixel* dst, pixel* src, intptr_t i_src, int height)
{
#if !defined(__AVX2__)
    if (height == 8) {
        load_deinterleave_8_rows<DstStride>(dst, src, i_src);
        return;
    }
#endif
    int y = 0;
#if defined(__AVX2__)
    // Four rows per step (fenc of both depths, fdec of the high depth).
    for (; y + 4 <= height; y += 4, dst += 4 * DstStride, src += 4 * i_src) {
#if YATZ_BIT_DEPTH == 8
        // Two 16-byte rows per register: U8 V8 | U8 V8 are two fenc rows.
        const __m256i order = _mm256_setr_epi8(0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15, 0, 2, 4, 6, 8,
                                               10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15);
        for (int r = 0; r < 4; r += 2) {
            const __m256i s = _mm256_inserti128_si256(
                _mm256_castsi128_si256(_mm_loadu_si128((const __m128i*)(src + r * i_src))),
                _mm_loadu_si128((const __m128i*)(src + (r + 1) * i_src)), 1);
            const __m256i uv = _mm256_shuffle_epi8(s, order);
            if (DstStride == YATZ_FENC_STRIDE)
                _mm256_storeu_si256((__m256i*)(dst + r * DstStride), uv);
            else
                for (int k = 0; k < 2; k++) {
                    const __m128i half = k ? _mm256_extracti128_si256(uv, 1) : _mm256_castsi256_si128(uv);
                    _mm_storel_epi64((__m128i*)(dst + (r + k) * DstStride), half);
                    _mm_storel_epi64((__m128i*)(dst + (r + k) * DstStride + 16), _mm_unpackhi_epi64(half, half));
                }
        }
#else
        // One 32-byte row per register: U0-3 V0-3 | U4-7 V4-7, then the
        // lanes' halves gathered to U0-7 | V0-7.
        const __m256i order = _mm256_setr_epi8(0, 1, 4, 5, 8, 9, 12, 13, 2, 3, 6, 7, 10, 11, 14, 15, 0, 1, 4, 5, 8, 9,
                                               12, 13, 2, 3, 6, 7, 10, 11, 14, 15);
        for (int r = 0; r < 4; r++) {
            const __m256i s = _mm256_permute4x64_epi64(
                _mm256_shuffle_epi8(_mm256_loadu_si256((const __m256i*)(src + r * i_src)), order), 0xd8);
            if (DstStride == YATZ_FENC_STRIDE)
                _mm256_storeu_si256((__m256i*)(dst + r * DstStride), s);
            else {
                storeu(dst + r * DstStride, _mm256_castsi256_si128(s));
                storeu(dst + r * DstStride + DstStride / 2, _mm256_extracti128_si256(s, 1));
            }
        }
#endif
    }
    _mm256_zeroupper();
#endif
    for (; y + 2 <= height; y += 2, dst += 2 * DstStride, src += 2 * i_src) {
        load_deinterleave_row<DstStride>(dst, src);
        load_deinterleave_row<DstStride>(dst + DstStride, src + i_src);
    }
    if (y < height)
        load_deinterleave_row<DstStride>(dst, src);
}

#define YATZ_X86_DEFINE_LOAD_DEINTERLEAVE_FENC(sfx)                                                         \
    extern "C" void yatz_load_deinterleave_chroma_fenc_##sfx(pixel* dst, pixel* src, intptr_t i_src, int h) \
    {                                                                                                      \
        load_deinterleave<YATZ_FENC_STRIDE>(dst, src, i_src, h);                                            \
    }
#define YATZ_X86_DEFINE_LOAD_DEINTERLEAVE_FDEC(sfx)                                                         \
    extern "C" void yatz_load_deinterleave_chroma_fdec_##sfx(pixel* dst, pixel* src, intptr_t i_src, int h) \
    {                                                                                                      \
        load_deinterleave<YATZ_FDEC_STRIDE>(dst, src, i_src, h);                                            \
    }

#endif // __SSE2__

// --- Packed RGB (8-bit) ----------------------------------------------------

#if defined(__SSE2__) && YATZ_BIT_DEPTH == 8

#if defined(__SSSE3__)
// The three channels of 4 pixels of pw bytes at the start of v: channel c
// in dword c.
inline __m128i gather_channels(__m128i v, int pw)
{
    return _mm_shuffle_epi8(v, pw == 3 ? _mm_setr_epi8(0, 3, 6, 9, 1, 4, 7, 10, 2, 5, 8, 11, -1, -1, -1, -1)
                                       : _mm_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, -1, -1, -1, -1));
}
#else
// SSE2: 3-byte pixels spread to one dword each, then channel c of dword k
// is byte c of it.
inline __m128i spread_pixels(__m128i v)
{
    const __m128i m0 = _mm_setr_epi32(0xffffff, 0, 0, 0), m1 = _mm_setr_epi32(0, 0xffffff, 0, 0);
    const __m128i m2 = _mm_setr_epi32(0, 0, 0xffffff, 0), m3 = _mm_setr_epi32(0, 0, 0, 0xffffff);
    return _mm_or_si128(_mm_or_si128(_mm_and_si128(v, m0), _mm_and_si128(_mm_slli_si128(v, 1), m1)),
                        _mm_or_si128(_mm_and_si128(_mm_slli_si128(v, 2), m2), _mm_and_si128(_mm_slli_si128(v, 3), m3)));
}
inline __m128i channel_words(__m128i a, __m128i b, int c)
{
    const __m128i low = _mm_set1_epi32(0xff);
    return _mm_packs_epi32(_mm_and_si128(_mm_srli_epi32(a, 8 * c), low), _mm_and_si128(_mm_srli_epi32(b, 8 * c), low));
}
#endif

// 8 pixels: A, B, C 8 bytes each.
inline void rgb_step8(pixel* a, pixel* b, pixel* c, const pixel* src, int pw)
{
    __m128i lo = _mm_loadu_si128((const __m128i*)src);
    __m128i hi = _mm_loadu_si128((const __m128i*)(src + 4 * pw));
#if defined(__SSSE3__)
    lo = gather_channels(lo, pw);
    hi = gather_channels(hi, pw);
    const __m128i ab = _mm_unpacklo_epi32(lo, hi), cc = _mm_unpackhi_epi32(lo, hi);
#else
    if (pw == 3) {
        lo = spread_pixels(lo);
        hi = spread_pixels(hi);
    }
    const __m128i ab = _mm_packus_epi16(channel_words(lo, hi, 0), channel_words(lo, hi, 1));
    const __m128i cc = _mm_packus_epi16(channel_words(lo, hi, 2), _mm_setzero_si128());
#endif
    _mm_storel_epi64((__m128i*)a, ab);
    _mm_storel_epi64((__m128i*)b, _mm_unpackhi_epi64(ab, ab));
    _mm_storel_epi64((__m128i*)c, cc);
}

#if defined(__AVX2__)
// 16 pixels: A, B, C 16 bytes each. Lanes hold pixels 0-3 | 4-7 and 8-11 |
// 12-15; channel dwords gathered to 0-7 per channel, then the halves paired.
inline void rgb_step16(pixel* a, pixel* b, pixel* c, const pixel* src, int pw)
{
    const __m256i order = pw == 3 ? _mm256_setr_epi8(0, 3, 6, 9, 1, 4, 7, 10, 2, 5, 8, 11, -1, -1, -1, -1, 0, 3, 6, 9, 1,
                                                     4, 7, 10, 2, 5, 8, 11, -1, -1, -1, -1)
                                  : _mm256_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, -1, -1, -1, -1, 0, 4, 8,
                                                     12, 1, 5, 9, 13, 2, 6, 10, 14, -1, -1, -1, -1);
    const __m256i gather = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    auto half = [&](const pixel* p) {
        const __m256i v = _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128((const __m128i*)p)),
                                                  _mm_loadu_si128((const __m128i*)(p + 4 * pw)), 1);
        return _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(v, order), gather);
    };
    const __m256i x = half(src), y = half(src + 8 * pw);
    const __m256i ac = _mm256_unpacklo_epi64(x, y), bb = _mm256_unpackhi_epi64(x, y);
    _mm_storeu_si128((__m128i*)a, _mm256_castsi256_si128(ac));
    _mm_storeu_si128((__m128i*)b, _mm256_castsi256_si128(bb));
    _mm_storeu_si128((__m128i*)c, _mm256_extracti128_si256(ac, 1));
}
const int kRgbStep = 16;
#else
const int kRgbStep = 8;
#endif

// Exactly w pixels of each row: the steps whose loads stay inside the row's
// pw x w bytes (a step's loads reach 4 bytes past its 3-byte pixels), the
// rest with the portable kernel.
inline int rgb_step_pixels(int pw, int w)
{
    const int reach = (kRgbStep - 4) * pw + 16;
    int x = 0;
    while (x + kRgbStep <= w && pw * x + reach <= pw * w)
        x += kRgbStep;
    return x;
}

#define YATZ_X86_DEFINE_PLANE_RGB(sfx)                                                                               \
    extern "C" void yatz_plane_copy_deinterleave_rgb_##sfx(pixel* dsta, intptr_t i_dsta, pixel* dstb,               \
                                                           intptr_t i_dstb, pixel* dstc, intptr_t i_dstc,           \
                                                           pixel* src, intptr_t i_src, int pw, int w, int h)        \
    {                                                                                                               \
        const int simd = rgb_step_pixels(pw, w);                                                                      \
        for (int y = 0; y < h; y++, dsta += i_dsta, dstb += i_dstb, dstc += i_dstc, src += i_src) {                 \
            for (int x = 0; x < simd; x += kRgbStep)                                                                \
                YATZ_X86_RGB_STEP(dsta + x, dstb + x, dstc + x, src + pw * x, pw);                                  \
            if (simd < w)                                                                                           \
                yatz_plane_copy_deinterleave_rgb_c(dsta + simd, i_dsta, dstb + simd, i_dstb, dstc + simd, i_dstc,   \
                                                   src + pw * simd, i_src, pw, w - simd, 1);                        \
        }                                                                                                           \
    }
#if defined(__AVX2__)
#define YATZ_X86_RGB_STEP rgb_step16
#else
#define YATZ_X86_RGB_STEP rgb_step8
#endif

#endif

// --- v210 (high depth) -----------------------------------------------------

#if defined(__SSSE3__) && YATZ_BIT_DEPTH != 8

// Four v210 words (two pairs, 12 values) in each 128-bit lane: the three
// 10-bit fields of each word packed to words (fields 0 and 1 in one
// register, field 2 in another), then chroma takes the values at the even
// and luma those at the odd places of the value sequence, six of each.
#define YATZ_V210_CHROMA_A 0, 1, -1, -1, 10, 11, 4, 5, -1, -1, 14, 15, -1, -1, -1, -1
#define YATZ_V210_CHROMA_B -1, -1, 0, 1, -1, -1, -1, -1, 4, 5, -1, -1, -1, -1, -1, -1
#define YATZ_V210_LUMA_A 8, 9, 2, 3, -1, -1, 12, 13, 6, 7, -1, -1, -1, -1, -1, -1
#define YATZ_V210_LUMA_B -1, -1, -1, -1, 2, 3, -1, -1, -1, -1, 6, 7, -1, -1, -1, -1

// Exactly six samples.
inline void store_six(pixel* p, __m128i v)
{
    _mm_storel_epi64((__m128i*)p, v);
    const int last = _mm_cvtsi128_si32(_mm_srli_si128(v, 8));
    memcpy(p + 4, &last, 4);
}

inline void v210_lane(pixel* y, pixel* c, const uint32_t* src)
{
    const __m128i v = _mm_loadu_si128((const __m128i*)src), mask = _mm_set1_epi32(0x3ff);
    const __m128i f01 = _mm_packs_epi32(_mm_and_si128(v, mask), _mm_and_si128(_mm_srli_epi32(v, 10), mask));
    const __m128i f2 = _mm_and_si128(_mm_srli_epi32(v, 20), mask);
    const __m128i f22 = _mm_packs_epi32(f2, f2);
    store_six(c, _mm_or_si128(_mm_shuffle_epi8(f01, _mm_setr_epi8(YATZ_V210_CHROMA_A)),
                              _mm_shuffle_epi8(f22, _mm_setr_epi8(YATZ_V210_CHROMA_B))));
    store_six(y, _mm_or_si128(_mm_shuffle_epi8(f01, _mm_setr_epi8(YATZ_V210_LUMA_A)),
                              _mm_shuffle_epi8(f22, _mm_setr_epi8(YATZ_V210_LUMA_B))));
}

#if defined(__AVX512BW__)
// Four lanes a step. (The zero-masked forms: the plain shift, broadcast and
// extract start from an undefined vector, which the compiler reports.)
const int kV210Lanes = 4;
inline __m512i v210_table(__m128i t)
{
    return _mm512_maskz_broadcast_i32x4(0xffff, t);
}
inline void v210_store4(pixel* p, __m512i v)
{
    store_six(p, _mm512_maskz_extracti32x4_epi32(0xf, v, 0));
    store_six(p + 6, _mm512_maskz_extracti32x4_epi32(0xf, v, 1));
    store_six(p + 12, _mm512_maskz_extracti32x4_epi32(0xf, v, 2));
    store_six(p + 18, _mm512_maskz_extracti32x4_epi32(0xf, v, 3));
}
inline void v210_wide(pixel* y, pixel* c, const uint32_t* src)
{
    const __m512i v = _mm512_loadu_si512((const void*)src), mask = _mm512_set1_epi32(0x3ff);
    const __m512i f01 = _mm512_packs_epi32(_mm512_and_si512(v, mask),
                                           _mm512_and_si512(_mm512_maskz_srli_epi32(0xffff, v, 10), mask));
    const __m512i f2 = _mm512_and_si512(_mm512_maskz_srli_epi32(0xffff, v, 20), mask);
    const __m512i f22 = _mm512_packs_epi32(f2, f2);
    v210_store4(c, _mm512_or_si512(_mm512_shuffle_epi8(f01, v210_table(_mm_setr_epi8(YATZ_V210_CHROMA_A))),
                                   _mm512_shuffle_epi8(f22, v210_table(_mm_setr_epi8(YATZ_V210_CHROMA_B)))));
    v210_store4(y, _mm512_or_si512(_mm512_shuffle_epi8(f01, v210_table(_mm_setr_epi8(YATZ_V210_LUMA_A))),
                                   _mm512_shuffle_epi8(f22, v210_table(_mm_setr_epi8(YATZ_V210_LUMA_B)))));
}
#elif defined(__AVX2__)
// Two lanes a step.
const int kV210Lanes = 2;
inline void v210_wide(pixel* y, pixel* c, const uint32_t* src)
{
    const __m256i v = _mm256_loadu_si256((const __m256i*)src), mask = _mm256_set1_epi32(0x3ff);
    const __m256i f01 = _mm256_packs_epi32(_mm256_and_si256(v, mask), _mm256_and_si256(_mm256_srli_epi32(v, 10), mask));
    const __m256i f2 = _mm256_and_si256(_mm256_srli_epi32(v, 20), mask);
    const __m256i f22 = _mm256_packs_epi32(f2, f2);
    const __m256i cv = _mm256_or_si256(_mm256_shuffle_epi8(f01, _mm256_broadcastsi128_si256(_mm_setr_epi8(YATZ_V210_CHROMA_A))),
                                       _mm256_shuffle_epi8(f22, _mm256_broadcastsi128_si256(_mm_setr_epi8(YATZ_V210_CHROMA_B))));
    const __m256i yv = _mm256_or_si256(_mm256_shuffle_epi8(f01, _mm256_broadcastsi128_si256(_mm_setr_epi8(YATZ_V210_LUMA_A))),
                                       _mm256_shuffle_epi8(f22, _mm256_broadcastsi128_si256(_mm_setr_epi8(YATZ_V210_LUMA_B))));
    store_six(c, _mm256_castsi256_si128(cv));
    store_six(c + 6, _mm256_extracti128_si256(cv, 1));
    store_six(y, _mm256_castsi256_si128(yv));
    store_six(y + 6, _mm256_extracti128_si256(yv, 1));
}
#else
const int kV210Lanes = 1;
inline void v210_wide(pixel* y, pixel* c, const uint32_t* src)
{
    v210_lane(y, c, src);
}
#endif

// The portable kernel's samples of a row, (w + 2) / 3 word pairs, exactly:
// whole steps, then single lanes, then a last pair alone.
inline void v210_row(pixel* dsty, pixel* dstc, uint32_t* src, int w)
{
    const int pairs = (w + 2) / 3;
    int p = 0;
    for (; p + 2 * kV210Lanes <= pairs; p += 2 * kV210Lanes)
        v210_wide(dsty + 3 * p, dstc + 3 * p, src + 2 * p);
    for (; p + 2 <= pairs; p += 2)
        v210_lane(dsty + 3 * p, dstc + 3 * p, src + 2 * p);
    if (p < pairs)
        yatz_plane_copy_deinterleave_v210_c(dsty + 3 * p, 0, dstc + 3 * p, 0, src + 2 * p, 0, 3, 1);
}

#define YATZ_X86_DEFINE_PLANE_V210(sfx)                                                                          \
    extern "C" void yatz_plane_copy_deinterleave_v210_##sfx(pixel* dsty, intptr_t i_dsty, pixel* dstc,          \
                                                            intptr_t i_dstc, uint32_t* src, intptr_t i_src,     \
                                                            int w, int h)                                       \
    {                                                                                                           \
        for (int y = 0; y < h; y++, dsty += i_dsty, dstc += i_dstc, src += i_src)                               \
            v210_row(dsty, dstc, src, w);                                                                        \
        YATZ_X86_V210_END();                                                                                             \
    }
#if defined(__AVX2__)
#define YATZ_X86_V210_END() _mm256_zeroupper()
#else
#define YATZ_X86_V210_END() (void)0
#endif

#endif

// --- Aligned memcpy and memzero --------------------------------------------

#define YATZ_X86_DEFINE_MEMCPY(sfx, Vec)                                         \
    extern "C" void* yatz_memcpy_aligned_##sfx(void* dst, const void* src, size_t n) \
    {                                                                          \
        Vec::copy_down((uint8_t*)dst, (const uint8_t*)src, n);                  \
        return dst;                                                            \
    }                                                                          \
    extern "C" void yatz_memzero_aligned_##sfx(void* dst, size_t n)            \
    {                                                                          \
        for (uint8_t* d = (uint8_t*)dst; n >= 128;) {                          \
            n -= 128;                                                          \
            for (int k = 0; k < 128; k += Vec::B)                              \
                Vec::zero(d + n + k);                                          \
        }                                                                      \
    }

#if !defined(__SSE2__)
// From the end: a 16-byte block when bit 4 of n is set, then 32 bytes a step.
struct MemSse
{
    static const int B = 16;
    static void zero(uint8_t* p) { _mm_store_ps((float*)p, _mm_setzero_ps()); }
    static void move16(uint8_t* d, const uint8_t* s) { _mm_store_ps((float*)d, _mm_load_ps((const float*)s)); }
    static void copy_down(uint8_t* d, const uint8_t* s, size_t n)
    {
        if (n & 16) {
            n -= 16;
            move16(d + n, s + n);
        }
        while (n >= 32) {
            n -= 32;
            move16(d + n + 16, s + n + 16);
            move16(d + n, s + n);
        }
    }
};
#endif

#if defined(__AVX__) && !defined(__AVX2__) && !defined(__AVX512F__)
// From the end: 16 bytes when bit 4 is set, 32 when bit 5 is, then 64 a
// step. The 32-byte moves are unaligned ones: callers keep 16-byte
// alignment only (the coder copies of the rate-distortion search live on
// the stack), and on aligned data they cost the same.
struct MemAvx
{
    static const int B = 32;
    static void zero(uint8_t* p) { _mm256_storeu_ps((float*)p, _mm256_setzero_ps()); }
    static void move32(uint8_t* d, const uint8_t* s) { _mm256_storeu_ps((float*)d, _mm256_loadu_ps((const float*)s)); }
    static void copy_down(uint8_t* d, const uint8_t* s, size_t n)
    {
        if (n & 16) {
            n -= 16;
            _mm_store_ps((float*)(d + n), _mm_load_ps((const float*)(s + n)));
        }
        if (n & 32) {
            n -= 32;
            move32(d + n, s + n);
        }
        while (n >= 64) {
            n -= 64;
            move32(d + n + 32, s + n + 32);
            move32(d + n, s + n);
        }
        _mm256_zeroupper();
    }
};
#endif

#if defined(__AVX512F__)
// The top block under a mask of the rest of n in 4-byte units, then whole
// 64-byte blocks downwards (unaligned moves, as for AVX).
struct MemAvx512
{
    static const int B = 64;
    static void zero(uint8_t* p) { _mm512_storeu_si512((void*)p, _mm512_setzero_si512()); }
    static void copy_down(uint8_t* d, const uint8_t* s, size_t n)
    {
        const size_t rest = n & 63;
        if (rest) {
            n -= rest;
            const __mmask16 m = (__mmask16)((1u << (rest / 4)) - 1);
            _mm512_mask_storeu_epi32((void*)(d + n), m, _mm512_maskz_loadu_epi32(m, (const void*)(s + n)));
        }
        while (n >= 64) {
            n -= 64;
            _mm512_storeu_si512((void*)(d + n), _mm512_loadu_si512((const void*)(s + n)));
        }
        _mm256_zeroupper();
    }
};
#endif

} // namespace

#endif
