// The transform bodies on 128-bit registers for the units of SSE2 and above:
// the same code built with each set's flags. yatz holds an 8-sample row
// (two 4x4 blocks side by side) in 16-bit lanes and transforms an 8x8 block
// per body call; SSSE3 and above form the residual with pmaddubsw and round
// the DC-only reconstruction with pmulhrsw, SSE4.1 and above widen with
// pmovzxbw, XOP forms the forward transform's doubled terms by
// multiply-add. yatz10 holds a 4-sample row in 32-bit lanes. Internal to each
// unit.
#ifndef YATZ_COMMON_X86_DCT_SSE_H
#define YATZ_COMMON_X86_DCT_SSE_H

#include "yatz/common/x86/dct-butterfly.h"

#include <cstring>
#include <emmintrin.h>
#if defined(__SSSE3__)
#include <tmmintrin.h>
#endif
#if defined(__SSE4_1__)
#include <smmintrin.h>
#endif
#if defined(__XOP__)
#include "yatz/common/x86/xopops.h"
#define YATZ_DCT_XOP 1
#endif

namespace {

inline __m128i loadl(const void* p)
{
    return _mm_loadl_epi64((const __m128i*)p);
}

inline __m128i loadu(const void* p)
{
    return _mm_loadu_si128((const __m128i*)p);
}

inline void storeu(void* p, __m128i v)
{
    _mm_storeu_si128((__m128i*)p, v);
}

inline __m128i load32(const void* p)
{
    int v;
    memcpy(&v, p, 4);
    return _mm_cvtsi32_si128(v);
}

inline void store32(void* p, __m128i v)
{
    const int bytes = _mm_cvtsi128_si32(v);
    memcpy(p, &bytes, 4);
}

#if YATZ_BIT_DEPTH == 8

// 16-bit lanes; lanes 0-3 belong to the left 4x4 block, 4-7 to the right.
struct Words
{
    typedef __m128i V;
    static V add(V a, V b) { return _mm_add_epi16(a, b); }
    static V sub(V a, V b) { return _mm_sub_epi16(a, b); }
    static V sar1(V a) { return _mm_srai_epi16(a, 1); }
    static V rounding() { return _mm_set1_epi16(32); }
#if defined(YATZ_DCT_XOP)
    // The forward transform's doubled terms in one multiply-add (vpmacsww).
    static const bool fused_mul_add = true;
    static V mul_add(V a, int k, V c) { return xop::vpmacsww(a, _mm_set1_epi16((short)k), c); }
#endif
    // Transposes each half on its own.
    static void transpose4(V& r0, V& r1, V& r2, V& r3)
    {
        const V t0 = _mm_unpacklo_epi16(r0, r1), t1 = _mm_unpacklo_epi16(r2, r3);
        const V t2 = _mm_unpackhi_epi16(r0, r1), t3 = _mm_unpackhi_epi16(r2, r3);
        const V u0 = _mm_unpacklo_epi32(t0, t1), u1 = _mm_unpackhi_epi32(t0, t1);
        const V u2 = _mm_unpacklo_epi32(t2, t3), u3 = _mm_unpackhi_epi32(t2, t3);
        r0 = _mm_unpacklo_epi64(u0, u2);
        r1 = _mm_unpackhi_epi64(u0, u2);
        r2 = _mm_unpacklo_epi64(u1, u3);
        r3 = _mm_unpackhi_epi64(u1, u3);
    }
};

// Eight prediction samples as words.
inline __m128i row8(const pixel* p)
{
#if defined(__SSE4_1__)
    return _mm_cvtepu8_epi16(loadl(p));
#else
    return _mm_unpacklo_epi8(loadl(p), _mm_setzero_si128());
#endif
}

// Source minus prediction of an 8-sample row, as words.
inline __m128i diff8(const pixel* a, const pixel* b)
{
#if defined(__SSSE3__)
    // Source and prediction bytes interleaved, multiplied and added with
    // the byte pair (+1, -1).
    return _mm_maddubs_epi16(_mm_unpacklo_epi8(loadl(a), loadl(b)), _mm_set1_epi16((short)0xff01));
#else
    const __m128i z = _mm_setzero_si128();
    return _mm_sub_epi16(_mm_unpacklo_epi8(loadl(a), z), _mm_unpacklo_epi8(loadl(b), z));
#endif
}

#if !defined(__AVX2__) // the AVX2 unit has its own 8x8 bodies
// Rows 0-3 of the 8x8 block make blocks 0 and 1, rows 4-7 blocks 2 and 3.
inline void sub8x8_dct_body(dctcoef d[4][16], const pixel* a, const pixel* b)
{
    for (int half = 0; half < 2; half++) {
        const pixel* pa = a + 4 * half * YATZ_FENC_STRIDE;
        const pixel* pb = b + 4 * half * YATZ_FDEC_STRIDE;
        __m128i r0 = diff8(pa, pb), r1 = diff8(pa + YATZ_FENC_STRIDE, pb + YATZ_FDEC_STRIDE);
        __m128i r2 = diff8(pa + 2 * YATZ_FENC_STRIDE, pb + 2 * YATZ_FDEC_STRIDE);
        __m128i r3 = diff8(pa + 3 * YATZ_FENC_STRIDE, pb + 3 * YATZ_FDEC_STRIDE);
        forward4x4<Words>(r0, r1, r2, r3);
        storeu(d[2 * half], _mm_unpacklo_epi64(r0, r1));
        storeu(d[2 * half] + 8, _mm_unpacklo_epi64(r2, r3));
        storeu(d[2 * half + 1], _mm_unpackhi_epi64(r0, r1));
        storeu(d[2 * half + 1] + 8, _mm_unpackhi_epi64(r2, r3));
    }
}
#endif

// The prediction row plus (v >> 6), saturated to bytes: 8 samples.
inline void add_row8(pixel* p, __m128i v)
{
    const __m128i out = _mm_adds_epi16(row8(p), _mm_srai_epi16(v, 6));
    _mm_storel_epi64((__m128i*)p, _mm_packus_epi16(out, out));
}

// The 8x8 transforms' block: one row per register.
struct Dct8Block : Words
{
    static const int lanes = 8, groups = 1;
    static V residual(const pixel* a, const pixel* b) { return diff8(a, b); }
    static V load(const dctcoef* d) { return loadu(d); }
    static void store(dctcoef* d, V v) { storeu(d, v); }
    static void add_row(pixel* p, V v) { add_row8(p, v); }
    // Rows i and i + 4 of two half-transposed 4-row groups into rows i and
    // i + 4 of the transpose: the left halves, then the right ones.
    static void join(V& lo, V& hi)
    {
        const V l = _mm_unpacklo_epi64(lo, hi);
        hi = _mm_unpackhi_epi64(lo, hi);
        lo = l;
    }
};

#if !defined(__AVX2__)
inline void add8x8_idct_body(pixel* p, const dctcoef d[4][16])
{
    for (int half = 0; half < 2; half++) {
        const dctcoef* l = d[2 * half];
        const dctcoef* r = d[2 * half + 1];
        __m128i c0 = _mm_unpacklo_epi64(loadl(l), loadl(r)), c1 = _mm_unpacklo_epi64(loadl(l + 4), loadl(r + 4));
        __m128i c2 = _mm_unpacklo_epi64(loadl(l + 8), loadl(r + 8));
        __m128i c3 = _mm_unpacklo_epi64(loadl(l + 12), loadl(r + 12));
        inverse4x4<Words>(c0, c1, c2, c3);
        pixel* row = p + 4 * half * YATZ_FDEC_STRIDE;
        add_row8(row, c0);
        add_row8(row + YATZ_FDEC_STRIDE, c1);
        add_row8(row + 2 * YATZ_FDEC_STRIDE, c2);
        add_row8(row + 3 * YATZ_FDEC_STRIDE, c3);
    }
}
#endif

// One 4x4 block in the left half of the registers.
inline void add4x4_idct_body(pixel* p, const dctcoef d[16])
{
    __m128i c0 = loadl(d), c1 = loadl(d + 4), c2 = loadl(d + 8), c3 = loadl(d + 12);
    inverse4x4<Words>(c0, c1, c2, c3);
    const __m128i rows[4] = {c0, c1, c2, c3};
    for (int y = 0; y < 4; y++) {
        pixel* row = p + y * YATZ_FDEC_STRIDE;
#if defined(__SSE4_1__)
        const __m128i pred = _mm_cvtepu8_epi16(load32(row));
#else
        const __m128i pred = _mm_unpacklo_epi8(load32(row), _mm_setzero_si128());
#endif
        const __m128i out = _mm_adds_epi16(pred, _mm_srai_epi16(rows[y], 6));
        store32(row, _mm_packus_epi16(out, out));
    }
}

// Per 64-bit half, the sums of the left (bytes 0-3) and right (4-7) 4x4
// blocks of four 8-sample rows: rows paired into 8-byte groups for psadbw
// against zero. The left sum lands in word 0, the right one in word 4.
inline __m128i block_sums(const pixel* p, intptr_t stride)
{
    const __m128i z = _mm_setzero_si128();
    const __m128i r01 = _mm_unpacklo_epi32(loadl(p), loadl(p + stride));
    const __m128i r23 = _mm_unpacklo_epi32(loadl(p + 2 * stride), loadl(p + 3 * stride));
    return _mm_add_epi16(_mm_sad_epu8(r01, z), _mm_sad_epu8(r23, z));
}

// Residual sums of the two 4x4 blocks of rows y..y+3: words 0 and 4.
inline __m128i residual_sums(const pixel* a, const pixel* b, int y)
{
    return _mm_sub_epi16(block_sums(a + y * YATZ_FENC_STRIDE, YATZ_FENC_STRIDE),
                         block_sums(b + y * YATZ_FDEC_STRIDE, YATZ_FDEC_STRIDE));
}

inline int word(__m128i v, int lane)
{
    int16_t w[8];
    memcpy(w, &v, 16);
    return w[lane];
}

inline void sub8x8_dct_dc_body(dctcoef d[4], const pixel* a, const pixel* b)
{
    const __m128i top = residual_sums(a, b, 0), bottom = residual_sums(a, b, 4);
    // s = (s0 + s2) in word 0, (s1 + s3) in word 4; t the differences.
    const __m128i s = _mm_add_epi16(top, bottom), t = _mm_sub_epi16(top, bottom);
    const __m128i st = _mm_unpacklo_epi16(_mm_unpacklo_epi16(s, t), _mm_unpackhi_epi16(s, t)); // s0+s2 s1+s3 s0-s2 s1-s3
    const __m128i x = _mm_shufflelo_epi16(st, 0x88), y = _mm_shufflelo_epi16(st, 0xdd);
    const __m128i neg = _mm_set_epi16(0, 0, 0, 0, -1, -1, 0, 0);
    const __m128i out = _mm_add_epi16(x, _mm_sub_epi16(_mm_xor_si128(y, neg), neg));
    _mm_storel_epi64((__m128i*)d, out);
}

// The 2x4 Hadamard of eight sums in 32-bit lanes: l = (b0, b2, b4, b6),
// r = (b1, b3, b5, b7); out0 = dct[0..3], out1 = dct[4..7].
inline void hadamard2x4_dwords(__m128i l, __m128i r, __m128i& out0, __m128i& out1)
{
    const __m128i s = _mm_add_epi32(l, r), t = _mm_sub_epi32(l, r);
    const __m128i p = _mm_unpacklo_epi32(s, t), q = _mm_unpackhi_epi32(s, t); // s0 t0 s1 t1, s2 t2 s3 t3
    const __m128i low_neg = _mm_set_epi32(-1, -1, 0, 0), high_neg = _mm_set_epi32(0, 0, -1, -1);
    auto negate_where = [](__m128i v, __m128i m) { return _mm_sub_epi32(_mm_xor_si128(v, m), m); };
    const __m128i e = _mm_add_epi32(_mm_shuffle_epi32(p, 0x44), negate_where(_mm_shuffle_epi32(p, 0xee), low_neg));
    const __m128i f = _mm_add_epi32(_mm_shuffle_epi32(q, 0x44), negate_where(_mm_shuffle_epi32(q, 0xee), low_neg));
    out0 = _mm_add_epi32(_mm_shuffle_epi32(e, 0x44), negate_where(_mm_shuffle_epi32(f, 0x44), low_neg));
    out1 = _mm_add_epi32(_mm_shuffle_epi32(e, 0xee), negate_where(_mm_shuffle_epi32(f, 0xee), high_neg));
}

inline void sub8x16_dct_dc_body(dctcoef d[8], const pixel* a, const pixel* b)
{
    // Block 2k in word 0, block 2k + 1 in word 4 of the k-th sums.
    const __m128i s0 = residual_sums(a, b, 0), s1 = residual_sums(a, b, 4);
    const __m128i s2 = residual_sums(a, b, 8), s3 = residual_sums(a, b, 12);
    // Words 0 and 4 of each gathered, (b0, b2, b4, b6) and (b1, b3, b5, b7),
    // then sign-extended to double words.
    const __m128i lo = _mm_unpacklo_epi32(_mm_unpacklo_epi16(s0, s1), _mm_unpacklo_epi16(s2, s3));
    const __m128i hi = _mm_unpacklo_epi32(_mm_unpackhi_epi16(s0, s1), _mm_unpackhi_epi16(s2, s3));
    const __m128i l = _mm_srai_epi32(_mm_unpacklo_epi16(_mm_setzero_si128(), lo), 16);
    const __m128i r = _mm_srai_epi32(_mm_unpacklo_epi16(_mm_setzero_si128(), hi), 16);
    __m128i out0, out1;
    hadamard2x4_dwords(l, r, out0, out1);
    storeu(d, _mm_packs_epi32(out0, out1));
}

// The rounded DCs (dc + 32) >> 6 of eight words: in 16 bits with
// wrap-around before SSSE3, exactly with the rounding high-half multiply
// from SSSE3 on; as their positive and negative parts in bytes 0 to 7.
inline void dc_parts(const dctcoef* dc, int count, __m128i& plus, __m128i& minus)
{
    const __m128i v = count == 8 ? loadu(dc) : loadl(dc);
#if defined(__SSSE3__)
    const __m128i a = _mm_mulhrs_epi16(v, _mm_set1_epi16(512));
#else
    const __m128i a = _mm_srai_epi16(_mm_add_epi16(v, _mm_set1_epi16(32)), 6);
#endif
    const __m128i n = _mm_sub_epi16(_mm_setzero_si128(), a);
    plus = _mm_packus_epi16(a, a);
    minus = _mm_packus_epi16(n, n);
}

// Each of bytes 0-3 of v four times: the bytes of a 16-sample row over
// four 4x4 blocks.
inline __m128i spread4(__m128i v)
{
#if defined(__SSSE3__)
    return _mm_shuffle_epi8(v, _mm_set_epi8(3, 3, 3, 3, 2, 2, 2, 2, 1, 1, 1, 1, 0, 0, 0, 0));
#else
    const __m128i b = _mm_unpacklo_epi8(v, v);
    return _mm_unpacklo_epi16(b, b);
#endif
}

inline void apply_rows(pixel* p, __m128i plus, __m128i minus, bool wide)
{
    for (int y = 0; y < 4; y++) {
        pixel* row = p + y * YATZ_FDEC_STRIDE;
        if (wide)
            storeu(row, _mm_subs_epu8(_mm_adds_epu8(loadu(row), plus), minus));
        else
            _mm_storel_epi64((__m128i*)row, _mm_subs_epu8(_mm_adds_epu8(loadl(row), plus), minus));
    }
}

inline void add8x8_idct_dc_body(pixel* p, const dctcoef dc[4])
{
    __m128i plus, minus;
    dc_parts(dc, 4, plus, minus);
    const __m128i p4 = spread4(plus), m4 = spread4(minus);
    apply_rows(p, p4, m4, false);
    apply_rows(p + 4 * YATZ_FDEC_STRIDE, _mm_srli_si128(p4, 8), _mm_srli_si128(m4, 8), false);
}

inline void add16x16_idct_dc_body(pixel* p, const dctcoef dc[16])
{
    for (int pair = 0; pair < 2; pair++) {
        __m128i plus, minus;
        dc_parts(dc + 8 * pair, 8, plus, minus);
        pixel* rows = p + 8 * pair * YATZ_FDEC_STRIDE;
        apply_rows(rows, spread4(plus), spread4(minus), true);
        apply_rows(rows + 4 * YATZ_FDEC_STRIDE, spread4(_mm_srli_si128(plus, 4)), spread4(_mm_srli_si128(minus, 4)),
                   true);
    }
}

#else // yatz10: 32-bit lanes, a row of one 4x4 block per register.

struct Dwords
{
    typedef __m128i V;
    static V add(V a, V b) { return _mm_add_epi32(a, b); }
    static V sub(V a, V b) { return _mm_sub_epi32(a, b); }
    static V sar1(V a) { return _mm_srai_epi32(a, 1); }
    static V rounding() { return _mm_set1_epi32(32); }
    static void transpose4(V& r0, V& r1, V& r2, V& r3)
    {
        const V t0 = _mm_unpacklo_epi32(r0, r1), t1 = _mm_unpacklo_epi32(r2, r3);
        const V t2 = _mm_unpackhi_epi32(r0, r1), t3 = _mm_unpackhi_epi32(r2, r3);
        r0 = _mm_unpacklo_epi64(t0, t1);
        r1 = _mm_unpackhi_epi64(t0, t1);
        r2 = _mm_unpacklo_epi64(t2, t3);
        r3 = _mm_unpackhi_epi64(t2, t3);
    }
};

// Words clipped to 0 ... 1023.
inline __m128i clip_words(__m128i v)
{
    return _mm_min_epi16(_mm_max_epi16(v, _mm_setzero_si128()), _mm_set1_epi16(YATZ_PIXEL_MAX));
}

// The 8x8 transforms' block: half a row per register.
struct Dct8Block : Dwords
{
    static const int lanes = 4, groups = 2;
    static V residual(const pixel* a, const pixel* b)
    {
#if defined(__SSE4_1__)
        return _mm_sub_epi32(_mm_cvtepu16_epi32(loadl(a)), _mm_cvtepu16_epi32(loadl(b)));
#else
        const __m128i z = _mm_setzero_si128();
        return _mm_sub_epi32(_mm_unpacklo_epi16(loadl(a), z), _mm_unpacklo_epi16(loadl(b), z));
#endif
    }
    static V load(const dctcoef* d) { return loadu(d); }
    static void store(dctcoef* d, V v) { storeu(d, v); }
    static void add_row(pixel* p, V v)
    {
        const __m128i pred = _mm_unpacklo_epi16(loadl(p), _mm_setzero_si128());
        const __m128i sum = _mm_add_epi32(pred, _mm_srai_epi32(v, 6));
        _mm_storel_epi64((__m128i*)p, clip_words(_mm_packs_epi32(sum, sum)));
    }
};

inline void add4x4_idct_body(pixel* p, const dctcoef d[16])
{
    __m128i c0 = loadu(d), c1 = loadu(d + 4), c2 = loadu(d + 8), c3 = loadu(d + 12);
    inverse4x4<Dwords>(c0, c1, c2, c3);
    const __m128i rows[4] = {c0, c1, c2, c3};
    for (int y = 0; y < 4; y++) {
        pixel* row = p + y * YATZ_FDEC_STRIDE;
        const __m128i pred = _mm_unpacklo_epi16(loadl(row), _mm_setzero_si128());
        const __m128i sum = _mm_add_epi32(pred, _mm_srai_epi32(rows[y], 6));
        _mm_storel_epi64((__m128i*)row, clip_words(_mm_packs_epi32(sum, sum)));
    }
}

inline void add8x8_idct_body(pixel* p, dctcoef d[4][16])
{
    add4x4_idct_body(p, d[0]);
    add4x4_idct_body(p + 4, d[1]);
    add4x4_idct_body(p + 4 * YATZ_FDEC_STRIDE, d[2]);
    add4x4_idct_body(p + 4 * YATZ_FDEC_STRIDE + 4, d[3]);
}

// The Hadamard across the four groups, a transpose, across again.
inline void dc_hadamard(const dctcoef d[16], __m128i& c0, __m128i& c1, __m128i& c2, __m128i& c3)
{
    c0 = loadu(d), c1 = loadu(d + 4), c2 = loadu(d + 8), c3 = loadu(d + 12);
    hadamard4<Dwords>(c0, c1, c2, c3);
    Dwords::transpose4(c0, c1, c2, c3);
    hadamard4<Dwords>(c0, c1, c2, c3);
}

inline void dct4x4dc_body(dctcoef d[16])
{
    __m128i c0, c1, c2, c3;
    dc_hadamard(d, c0, c1, c2, c3);
    const __m128i one = _mm_set1_epi32(1);
    storeu(d, _mm_srai_epi32(_mm_add_epi32(c0, one), 1));
    storeu(d + 4, _mm_srai_epi32(_mm_add_epi32(c1, one), 1));
    storeu(d + 8, _mm_srai_epi32(_mm_add_epi32(c2, one), 1));
    storeu(d + 12, _mm_srai_epi32(_mm_add_epi32(c3, one), 1));
}

inline void idct4x4dc_body(dctcoef d[16])
{
    __m128i c0, c1, c2, c3;
    dc_hadamard(d, c0, c1, c2, c3);
    storeu(d, c0);
    storeu(d + 4, c1);
    storeu(d + 8, c2);
    storeu(d + 12, c3);
}

inline void hadamard2x4_dwords(__m128i l, __m128i r, dctcoef out[8])
{
    const __m128i s = _mm_add_epi32(l, r), t = _mm_sub_epi32(l, r);
    const __m128i p = _mm_unpacklo_epi32(s, t), q = _mm_unpackhi_epi32(s, t); // s0 t0 s1 t1, s2 t2 s3 t3
    const __m128i low_neg = _mm_set_epi32(-1, -1, 0, 0), high_neg = _mm_set_epi32(0, 0, -1, -1);
    auto negate_where = [](__m128i v, __m128i m) { return _mm_sub_epi32(_mm_xor_si128(v, m), m); };
    const __m128i e = _mm_add_epi32(_mm_shuffle_epi32(p, 0x44), negate_where(_mm_shuffle_epi32(p, 0xee), low_neg));
    const __m128i f = _mm_add_epi32(_mm_shuffle_epi32(q, 0x44), negate_where(_mm_shuffle_epi32(q, 0xee), low_neg));
    storeu(out, _mm_add_epi32(_mm_shuffle_epi32(e, 0x44), negate_where(_mm_shuffle_epi32(f, 0x44), low_neg)));
    storeu(out + 4, _mm_add_epi32(_mm_shuffle_epi32(e, 0xee), negate_where(_mm_shuffle_epi32(f, 0xee), high_neg)));
}

inline void dct2x4dc_body(dctcoef d[8], dctcoef b[8][16])
{
    const __m128i l = _mm_set_epi32(b[6][0], b[4][0], b[2][0], b[0][0]);
    const __m128i r = _mm_set_epi32(b[7][0], b[5][0], b[3][0], b[1][0]);
    for (int i = 0; i < 8; i++)
        b[i][0] = 0;
    hadamard2x4_dwords(l, r, d);
}

// The residual sums of the left and right 4x4 blocks of rows y..y+3 of an
// 8-wide block: 16-bit differences added over the rows (at most 4 x 1023),
// then pairs of lanes with pmaddwd: dwords (l, l, r, r) halves.
inline __m128i residual_pairs(const pixel* a, const pixel* b, int y)
{
    __m128i acc = _mm_setzero_si128();
    for (int i = y; i < y + 4; i++)
        acc = _mm_add_epi16(acc, _mm_sub_epi16(loadu(a + i * YATZ_FENC_STRIDE), loadu(b + i * YATZ_FDEC_STRIDE)));
    return _mm_madd_epi16(acc, _mm_set1_epi16(1));
}

// (left, right) sums of rows y..y+3 in dwords 0 and 2.
inline __m128i residual_sums(const pixel* a, const pixel* b, int y)
{
    const __m128i v = residual_pairs(a, b, y);
    return _mm_add_epi32(v, _mm_srli_epi64(v, 32));
}

inline void sub8x8_dct_dc_body(dctcoef d[4], const pixel* a, const pixel* b)
{
    const __m128i top = residual_sums(a, b, 0), bottom = residual_sums(a, b, 4);
    const __m128i s = _mm_add_epi32(top, bottom), t = _mm_sub_epi32(top, bottom); // s0+s2 . s1+s3 .
    const __m128i v = _mm_unpacklo_epi64(_mm_shuffle_epi32(s, 0x08), _mm_shuffle_epi32(t, 0x08)); // s0+s2 s1+s3 s0-s2 s1-s3
    const __m128i x = _mm_shuffle_epi32(v, 0x88), y = _mm_shuffle_epi32(v, 0xdd);
    const __m128i neg = _mm_set_epi32(-1, -1, 0, 0);
    storeu(d, _mm_add_epi32(x, _mm_sub_epi32(_mm_xor_si128(y, neg), neg)));
}

inline void sub8x16_dct_dc_body(dctcoef d[8], const pixel* a, const pixel* b)
{
    // (b_2k, b_2k+1) in dwords 0 and 2 of the k-th sums.
    const __m128i s0 = residual_sums(a, b, 0), s1 = residual_sums(a, b, 4);
    const __m128i s2 = residual_sums(a, b, 8), s3 = residual_sums(a, b, 12);
    const __m128i t01 = _mm_unpacklo_epi32(s0, s1), t23 = _mm_unpacklo_epi32(s2, s3); // b0 b2 . ., b4 b6 . .
    const __m128i u01 = _mm_unpackhi_epi32(s0, s1), u23 = _mm_unpackhi_epi32(s2, s3); // b1 b3 . ., b5 b7 . .
    hadamard2x4_dwords(_mm_unpacklo_epi64(t01, t23), _mm_unpacklo_epi64(u01, u23), d);
}

// Each 4x4 block of a 4-block row segment gets (dc + 32) >> 6, computed in
// 32 bits, added with clipping: the rounded values packed to words (with
// saturation, which the clip absorbs) and spread over their blocks.
inline void add_dc_row(pixel* p, __m128i dc4, int blocks)
{
    const __m128i a = _mm_srai_epi32(_mm_add_epi32(dc4, _mm_set1_epi32(32)), 6);
    const __m128i w = _mm_packs_epi32(a, a); // a0 a1 a2 a3 ...
    const __m128i w01 = _mm_unpacklo_epi64(_mm_shufflelo_epi16(w, 0x00), _mm_shufflelo_epi16(w, 0x55));
    const __m128i w23 = _mm_unpacklo_epi64(_mm_shufflelo_epi16(w, 0xaa), _mm_shufflelo_epi16(w, 0xff));
    for (int y = 0; y < 4; y++) {
        pixel* row = p + y * YATZ_FDEC_STRIDE;
        storeu(row, clip_words(_mm_adds_epi16(loadu(row), w01)));
        if (blocks == 4)
            storeu(row + 8, clip_words(_mm_adds_epi16(loadu(row + 8), w23)));
    }
}

inline void add8x8_idct_dc_body(pixel* p, const dctcoef dc[4])
{
    const __m128i v = loadu(dc);
    add_dc_row(p, v, 2);
    add_dc_row(p + 4 * YATZ_FDEC_STRIDE, _mm_srli_si128(v, 8), 2);
}

inline void add16x16_idct_dc_body(pixel* p, const dctcoef dc[16])
{
    for (int by = 0; by < 4; by++)
        add_dc_row(p + 4 * by * YATZ_FDEC_STRIDE, loadu(dc + 4 * by), 4);
}

#endif

} // namespace

#endif
