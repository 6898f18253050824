// The deblocking edge filters for the SIMD units, written once over a vector
// of 16-bit lanes: __m64 (4 lanes) in the MMX2 unit, __m128i (8 lanes) in the
// SSE2 and AVX units. A lane is one line across the edge; 8-bit samples are
// widened on loading and packed with unsigned saturation on storing, so
// every step is the integer formula of the portable filter and the sums
// (at most 8 x 1023 + 4) stay far inside 16 bits.
//
// Horizontal edges ("v" kernels) take rows of samples as lane vectors;
// vertical edges ("h" kernels) read 8 samples of each row (columns -4..3)
// and transpose them, luma to 8 lane vectors of one column each, chroma
// (Cb, Cr) pairs to p1, p0, q0, q1 vectors whose lanes are one component
// of one row, and transpose back.
// Normal filters store only the samples they may change (p1..q1 of a luma
// line, p0 and q0 of a chroma one; across a vertical edge columns -2..1);
// intra luma filters store p2..q2 (the 8 columns of a row across a vertical
// edge, p3 and q3 unchanged). Nothing is read outside p3..q3 (p1..q1 for
// chroma) of the lines of the edge. Internal to each unit.
#ifndef YATZ_COMMON_X86_DEBLOCK_FILTER_H
#define YATZ_COMMON_X86_DEBLOCK_FILTER_H

#include "yatz/common/x86/deblock.h"

#include <cstring>
#include <mmintrin.h>
#include <xmmintrin.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// The lane vector of the unit: MmxLanes in the MMX2 unit, SseLanes in the
// others, each with the operations the filters use.
#if !defined(__SSE2__)
struct MmxLanes
{
    typedef __m64 V;
    static constexpr int N = 4;
    static __m64 zero() { return _mm_setzero_si64(); }
    static __m64 set1(int v) { return _mm_set1_pi16((short)v); }
    static __m64 add(__m64 a, __m64 b) { return _mm_add_pi16(a, b); }
    static __m64 sub(__m64 a, __m64 b) { return _mm_sub_pi16(a, b); }
    static __m64 min(__m64 a, __m64 b) { return _mm_min_pi16(a, b); }
    static __m64 max(__m64 a, __m64 b) { return _mm_max_pi16(a, b); }
    static __m64 gt(__m64 a, __m64 b) { return _mm_cmpgt_pi16(a, b); }
    static __m64 band(__m64 a, __m64 b) { return _mm_and_si64(a, b); }
    static __m64 bandnot(__m64 a, __m64 b) { return _mm_andnot_si64(a, b); }
    static __m64 bor(__m64 a, __m64 b) { return _mm_or_si64(a, b); }
    static __m64 sra(__m64 a, int n) { return _mm_srai_pi16(a, n); }
    // Lanes 0..3 the sign-extended bytes of b.
    static __m64 words(int b)
    {
        const __m64 v = _mm_cvtsi32_si64(b);
        return _mm_srai_pi16(_mm_unpacklo_pi8(v, v), 8);
    }
    // Each group of r lanes of the low half twice (r = 1, 2).
    static __m64 repeat(__m64 v, int r) { return r == 1 ? _mm_unpacklo_pi16(v, v) : _mm_unpacklo_pi32(v, v); }

    // n (<= 4) samples at p as lanes, the others 0.
    static __m64 load(const pixel* p, int n = N)
    {
        if (n < N) {
            pixel s[N] = {};
            memcpy(s, p, n * sizeof(pixel));
            return load(s);
        }
#if YATZ_BIT_DEPTH == 8
        int v;
        memcpy(&v, p, 4);
        return _mm_unpacklo_pi8(_mm_cvtsi32_si64(v), _mm_setzero_si64());
#else
        __m64 v;
        memcpy(&v, p, 8);
        return v;
#endif
    }
    static void store(pixel* p, __m64 v, int first = 0, int n = N)
    {
        pixel s[N];
#if YATZ_BIT_DEPTH == 8
        const int packed = _mm_cvtsi64_si32(_mm_packs_pu16(v, v));
        memcpy(s, &packed, 4);
#else
        memcpy(s, &v, 8);
#endif
        memcpy(p + first, s + first, n * sizeof(pixel));
    }

    // Rows 0..n-1 of 8 samples from p (columns 0..7) into 8 column vectors:
    // two 4x4 transposes.
    static void load_cols(const pixel* p, intptr_t stride, int n, __m64 col[8])
    {
        __m64 lo[4], hi[4];
        for (int y = 0; y < 4; y++) {
            lo[y] = y < n ? load(p + y * stride) : zero();
            hi[y] = y < n ? load(p + y * stride + 4) : zero();
        }
        transpose(lo, col);
        transpose(hi, col + 4);
    }
    // Columns first..first+count-1 of rows 0..n-1 back from column vectors.
    static void store_cols(pixel* p, intptr_t stride, int n, const __m64 col[8], int first, int count)
    {
        __m64 lo[4], hi[4];
        transpose(col, lo);
        transpose(col + 4, hi);
        for (int y = 0; y < n; y++) {
            pixel row[8];
            store(row, lo[y]);
            store(row + 4, hi[y]);
            memcpy(p + y * stride + first, row + first, count * sizeof(pixel));
        }
    }
    // Chroma across a vertical edge, rows 0..1: x[0..3] = p1, p0, q0, q1
    // with lanes (row, Cb/Cr); back, only p0 and q0 (columns -2..1).
    static void load_pairs(const pixel* p, intptr_t stride, __m64 x[4])
    {
        const __m64 lo0 = load(p), hi0 = load(p + 4), lo1 = load(p + stride), hi1 = load(p + stride + 4);
        x[0] = _mm_unpacklo_pi32(lo0, lo1);
        x[1] = _mm_unpackhi_pi32(lo0, lo1);
        x[2] = _mm_unpacklo_pi32(hi0, hi1);
        x[3] = _mm_unpackhi_pi32(hi0, hi1);
    }
    static void store_pairs(pixel* p, intptr_t stride, const __m64 x[4])
    {
        store(p + 2, _mm_unpacklo_pi32(x[1], x[2]));
        store(p + stride + 2, _mm_unpackhi_pi32(x[1], x[2]));
    }
    static void transpose(const __m64 r[4], __m64 c[4])
    {
        const __m64 a0 = _mm_unpacklo_pi16(r[0], r[1]), a1 = _mm_unpackhi_pi16(r[0], r[1]);
        const __m64 a2 = _mm_unpacklo_pi16(r[2], r[3]), a3 = _mm_unpackhi_pi16(r[2], r[3]);
        c[0] = _mm_unpacklo_pi32(a0, a2);
        c[1] = _mm_unpackhi_pi32(a0, a2);
        c[2] = _mm_unpacklo_pi32(a1, a3);
        c[3] = _mm_unpackhi_pi32(a1, a3);
    }
};

#else
struct SseLanes
{
    typedef __m128i V;
    static constexpr int N = 8;
    static __m128i zero() { return _mm_setzero_si128(); }
    static __m128i set1(int v) { return _mm_set1_epi16((short)v); }
    static __m128i add(__m128i a, __m128i b) { return _mm_add_epi16(a, b); }
    static __m128i sub(__m128i a, __m128i b) { return _mm_sub_epi16(a, b); }
    static __m128i min(__m128i a, __m128i b) { return _mm_min_epi16(a, b); }
    static __m128i max(__m128i a, __m128i b) { return _mm_max_epi16(a, b); }
    static __m128i gt(__m128i a, __m128i b) { return _mm_cmpgt_epi16(a, b); }
    static __m128i band(__m128i a, __m128i b) { return _mm_and_si128(a, b); }
    static __m128i bandnot(__m128i a, __m128i b) { return _mm_andnot_si128(a, b); }
    static __m128i bor(__m128i a, __m128i b) { return _mm_or_si128(a, b); }
    static __m128i sra(__m128i a, int n) { return _mm_srai_epi16(a, n); }
    // Lanes 0..3 the sign-extended bytes of b, 4..7 zero.
    static __m128i words(int b)
    {
        const __m128i v = _mm_cvtsi32_si128(b);
        return _mm_srai_epi16(_mm_unpacklo_epi8(v, v), 8);
    }
    // Each group of r lanes of the low half twice (r = 1, 2, 4).
    static __m128i repeat(__m128i v, int r)
    {
        return r == 1 ? _mm_unpacklo_epi16(v, v) : r == 2 ? _mm_unpacklo_epi32(v, v) : _mm_unpacklo_epi64(v, v);
    }

    static __m128i load(const pixel* p, int n = N)
    {
        if (n < N) {
            pixel s[N] = {};
            memcpy(s, p, n * sizeof(pixel));
            return load(s);
        }
#if YATZ_BIT_DEPTH == 8
        return _mm_unpacklo_epi8(_mm_loadl_epi64((const __m128i*)p), _mm_setzero_si128());
#else
        return _mm_loadu_si128((const __m128i*)p);
#endif
    }
    static void store(pixel* p, __m128i v, int first = 0, int n = N)
    {
        if (first == 0 && n == N) {
#if YATZ_BIT_DEPTH == 8
            _mm_storel_epi64((__m128i*)p, _mm_packus_epi16(v, v));
#else
            _mm_storeu_si128((__m128i*)p, v);
#endif
            return;
        }
        pixel s[N];
        store(s, v);
        memcpy(p + first, s + first, n * sizeof(pixel));
    }

    // Rows 0..n-1 of 8 samples into 8 column vectors: one 8x8 transpose.
    static void load_cols(const pixel* p, intptr_t stride, int n, __m128i col[8])
    {
#if YATZ_BIT_DEPTH == 8
        // Transposed as bytes, two columns a vector, then widened: half the
        // shuffles of a transpose of widened rows.
        __m128i r[8];
        for (int y = 0; y < 8; y++)
            r[y] = y < n ? _mm_loadl_epi64((const __m128i*)(p + y * stride)) : zero();
        const __m128i a0 = _mm_unpacklo_epi8(r[0], r[1]), a1 = _mm_unpacklo_epi8(r[2], r[3]);
        const __m128i a2 = _mm_unpacklo_epi8(r[4], r[5]), a3 = _mm_unpacklo_epi8(r[6], r[7]);
        const __m128i b0 = _mm_unpacklo_epi16(a0, a1), b1 = _mm_unpackhi_epi16(a0, a1);
        const __m128i b2 = _mm_unpacklo_epi16(a2, a3), b3 = _mm_unpackhi_epi16(a2, a3);
        const __m128i d[4] = {_mm_unpacklo_epi32(b0, b2), _mm_unpackhi_epi32(b0, b2), _mm_unpacklo_epi32(b1, b3),
                              _mm_unpackhi_epi32(b1, b3)};
        for (int k = 0; k < 4; k++) {
            col[2 * k] = _mm_unpacklo_epi8(d[k], zero());
            col[2 * k + 1] = _mm_unpackhi_epi8(d[k], zero());
        }
#else
        __m128i r[8];
        for (int y = 0; y < 8; y++)
            r[y] = y < n ? load(p + y * stride) : zero();
        transpose(r, col);
#endif
    }
    static void store_cols(pixel* p, intptr_t stride, int n, const __m128i col[8], int first, int count)
    {
        if (count == 4 && first == 2) {
            store_mid(p + 2, stride, n, col + 2);
            return;
        }
#if YATZ_BIT_DEPTH == 8
        if (first == 0 && count == 8) {
            // Packed first, then transposed as bytes: rows y and y + 1 in the
            // halves of one vector.
            const __m128i c01 = _mm_packus_epi16(col[0], col[1]), c23 = _mm_packus_epi16(col[2], col[3]);
            const __m128i c45 = _mm_packus_epi16(col[4], col[5]), c67 = _mm_packus_epi16(col[6], col[7]);
            const __m128i t0 = _mm_unpacklo_epi8(c01, c23), t1 = _mm_unpackhi_epi8(c01, c23);
            const __m128i t2 = _mm_unpacklo_epi8(c45, c67), t3 = _mm_unpackhi_epi8(c45, c67);
            const __m128i u0 = _mm_unpacklo_epi8(t0, t1), u1 = _mm_unpackhi_epi8(t0, t1);
            const __m128i u2 = _mm_unpacklo_epi8(t2, t3), u3 = _mm_unpackhi_epi8(t2, t3);
            const __m128i v[4] = {_mm_unpacklo_epi32(u0, u2), _mm_unpackhi_epi32(u0, u2), _mm_unpacklo_epi32(u1, u3),
                                  _mm_unpackhi_epi32(u1, u3)};
            for (int y = 0; y < n; y++) {
                if (y & 1)
                    _mm_storeh_pd((double*)(p + y * stride), _mm_castsi128_pd(v[y >> 1]));
                else
                    _mm_storel_epi64((__m128i*)(p + y * stride), v[y >> 1]);
            }
            return;
        }
#endif
        __m128i r[8];
        transpose(col, r);
        for (int y = 0; y < n; y++)
            store(p + y * stride, r[y], first, count);
    }
    // Columns 0..3 of rows 0..n-1 from the 4 column vectors c: a 4x8
    // transpose to two rows a vector and one 4-sample store a row (the
    // other columns of a full transpose back would be thrown away).
    static void store_mid(pixel* p, intptr_t stride, int n, const __m128i c[4])
    {
        const __m128i a0 = _mm_unpacklo_epi16(c[0], c[1]), a1 = _mm_unpackhi_epi16(c[0], c[1]);
        const __m128i a2 = _mm_unpacklo_epi16(c[2], c[3]), a3 = _mm_unpackhi_epi16(c[2], c[3]);
        const __m128i b[4] = {_mm_unpacklo_epi32(a0, a2), _mm_unpackhi_epi32(a0, a2), _mm_unpacklo_epi32(a1, a3),
                              _mm_unpackhi_epi32(a1, a3)};
#if YATZ_BIT_DEPTH == 8
        const __m128i rows[2] = {_mm_packus_epi16(b[0], b[1]), _mm_packus_epi16(b[2], b[3])};
        for (int y = 0; y < n; y++) {
            const __m128i r = rows[y >> 2];
            int v;
            switch (y & 3) {
            case 0: v = _mm_cvtsi128_si32(r); break;
            case 1: v = _mm_cvtsi128_si32(_mm_shuffle_epi32(r, 1)); break;
            case 2: v = _mm_cvtsi128_si32(_mm_shuffle_epi32(r, 2)); break;
            default: v = _mm_cvtsi128_si32(_mm_shuffle_epi32(r, 3)); break;
            }
            memcpy(p + y * stride, &v, 4);
        }
#else
        for (int y = 0; y < n; y++) {
            const __m128i r = b[y >> 1];
            _mm_storel_epi64((__m128i*)(p + y * stride), (y & 1) ? _mm_unpackhi_epi64(r, r) : r);
        }
#endif
    }
    // Chroma across a vertical edge, rows 0..3: x[0..3] = p1, p0, q0, q1
    // with lanes (row, Cb/Cr), a transpose of (Cb, Cr) pairs; back, only p0
    // and q0 (columns -2..1).
    static void load_pairs(const pixel* p, intptr_t stride, __m128i x[4])
    {
        const __m128i r0 = load(p), r1 = load(p + stride), r2 = load(p + 2 * stride), r3 = load(p + 3 * stride);
        const __m128i a0 = _mm_unpacklo_epi32(r0, r1), a1 = _mm_unpackhi_epi32(r0, r1);
        const __m128i a2 = _mm_unpacklo_epi32(r2, r3), a3 = _mm_unpackhi_epi32(r2, r3);
        x[0] = _mm_unpacklo_epi64(a0, a2);
        x[1] = _mm_unpackhi_epi64(a0, a2);
        x[2] = _mm_unpacklo_epi64(a1, a3);
        x[3] = _mm_unpackhi_epi64(a1, a3);
    }
    static void store_pairs(pixel* p, intptr_t stride, const __m128i x[4])
    {
        const __m128i b0 = _mm_unpacklo_epi32(x[1], x[2]), b1 = _mm_unpackhi_epi32(x[1], x[2]);
#if YATZ_BIT_DEPTH == 8
        alignas(16) uint8_t rows[16];
        _mm_store_si128((__m128i*)rows, _mm_packus_epi16(b0, b1));
        for (int y = 0; y < 4; y++)
            memcpy(p + y * stride + 2, rows + 4 * y, 4);
#else
        _mm_storel_epi64((__m128i*)(p + 2), b0);
        _mm_storel_epi64((__m128i*)(p + stride + 2), _mm_srli_si128(b0, 8));
        _mm_storel_epi64((__m128i*)(p + 2 * stride + 2), b1);
        _mm_storel_epi64((__m128i*)(p + 3 * stride + 2), _mm_srli_si128(b1, 8));
#endif
    }
    static void transpose(const __m128i r[8], __m128i c[8])
    {
        const __m128i a0 = _mm_unpacklo_epi16(r[0], r[1]), a1 = _mm_unpackhi_epi16(r[0], r[1]);
        const __m128i a2 = _mm_unpacklo_epi16(r[2], r[3]), a3 = _mm_unpackhi_epi16(r[2], r[3]);
        const __m128i a4 = _mm_unpacklo_epi16(r[4], r[5]), a5 = _mm_unpackhi_epi16(r[4], r[5]);
        const __m128i a6 = _mm_unpacklo_epi16(r[6], r[7]), a7 = _mm_unpackhi_epi16(r[6], r[7]);
        const __m128i b0 = _mm_unpacklo_epi32(a0, a2), b1 = _mm_unpackhi_epi32(a0, a2);
        const __m128i b2 = _mm_unpacklo_epi32(a1, a3), b3 = _mm_unpackhi_epi32(a1, a3);
        const __m128i b4 = _mm_unpacklo_epi32(a4, a6), b5 = _mm_unpackhi_epi32(a4, a6);
        const __m128i b6 = _mm_unpacklo_epi32(a5, a7), b7 = _mm_unpackhi_epi32(a5, a7);
        c[0] = _mm_unpacklo_epi64(b0, b4);
        c[1] = _mm_unpackhi_epi64(b0, b4);
        c[2] = _mm_unpacklo_epi64(b1, b5);
        c[3] = _mm_unpackhi_epi64(b1, b5);
        c[4] = _mm_unpacklo_epi64(b2, b6);
        c[5] = _mm_unpackhi_epi64(b2, b6);
        c[6] = _mm_unpacklo_epi64(b3, b7);
        c[7] = _mm_unpackhi_epi64(b3, b7);
    }
};
#endif

template<class L>
struct Filter
{
    typedef typename L::V V;

    static V absdiff(V a, V b) { return L::max(L::sub(a, b), L::sub(b, a)); }
    static V lt(V a, V b) { return L::gt(b, a); }
    static V select(V mask, V a, V b) { return L::bor(L::band(mask, a), L::bandnot(mask, b)); }
    static V clip(V lo, V hi, V v) { return L::max(lo, L::min(hi, v)); }
    static V clip_pixel(V v) { return clip(L::zero(), L::set1(YATZ_PIXEL_MAX), v); }

    // |p0 - q0| < alpha, |p1 - p0| < beta and |q1 - q0| < beta.
    static V thresholds(V p1, V p0, V q0, V q1, V alpha, V beta)
    {
        return L::band(lt(absdiff(p0, q0), alpha), L::band(lt(absdiff(p1, p0), beta), lt(absdiff(q1, q0), beta)));
    }

    // clip(-tc, tc, (4 (q0 - p0) + (p1 - q1) + 4) >> 3).
    static V delta(V p1, V p0, V q0, V q1, V tc)
    {
        const V d4 = L::add(L::add(L::sub(q0, p0), L::sub(q0, p0)), L::add(L::sub(q0, p0), L::sub(q0, p0)));
        const V d = L::sra(L::add(L::add(d4, L::sub(p1, q1)), L::set1(4)), 3);
        return clip(L::sub(L::zero(), tc), tc, d);
    }

    // Strength 1-3 of one vector of luma lines; x[0..5] = p2..q2, tc0 per lane.
    static void luma(V* x, int alpha, int beta, V tc0)
    {
        const V p2 = x[0], p1 = x[1], p0 = x[2], q0 = x[3], q1 = x[4], q2 = x[5];
        const V b = L::set1(beta);
        const V mask = L::bandnot(L::gt(L::zero(), tc0), thresholds(p1, p0, q0, q1, L::set1(alpha), b));
        const V ap = L::band(mask, lt(absdiff(p2, p0), b));
        const V aq = L::band(mask, lt(absdiff(q2, q0), b));
        const V tc = L::sub(L::sub(tc0, ap), aq);
        const V d = delta(p1, p0, q0, q1, tc);
        const V avg = L::sra(L::add(L::add(p0, q0), L::set1(1)), 1);
        const V ntc0 = L::sub(L::zero(), tc0);
        const V np1 = L::add(p1, clip(ntc0, tc0, L::sub(L::sra(L::add(p2, avg), 1), p1)));
        const V nq1 = L::add(q1, clip(ntc0, tc0, L::sub(L::sra(L::add(q2, avg), 1), q1)));
        x[1] = select(ap, np1, p1);
        x[2] = select(mask, clip_pixel(L::add(p0, d)), p0);
        x[3] = select(mask, clip_pixel(L::sub(q0, d)), q0);
        x[4] = select(aq, nq1, q1);
    }

    // Strength 4 of one vector of luma lines; x[0..7] = p3..q3.
    static void luma_intra(V* x, int alpha, int beta)
    {
        const V p3 = x[0], p2 = x[1], p1 = x[2], p0 = x[3], q0 = x[4], q1 = x[5], q2 = x[6], q3 = x[7];
        const V b = L::set1(beta);
        const V mask = thresholds(p1, p0, q0, q1, L::set1(alpha), b);
        const V near = L::band(mask, lt(absdiff(p0, q0), L::set1((alpha >> 2) + 2)));
        const V ps = L::band(near, lt(absdiff(p2, p0), b));
        const V qs = L::band(near, lt(absdiff(q2, q0), b));
        const V two = L::set1(2), four = L::set1(4);
        const V pq0 = L::add(p0, q0);
        // p side
        const V p0s = L::sra(L::add(L::add(L::add(p2, L::add(p1, p1)), L::add(pq0, pq0)), L::add(q1, four)), 3);
        const V p1s = L::sra(L::add(L::add(p2, p1), L::add(pq0, two)), 2);
        const V p2s = L::sra(L::add(L::add(L::add(p3, p3), L::add(L::add(p2, p2), p2)), L::add(L::add(p1, pq0), four)), 3);
        const V p0w = L::sra(L::add(L::add(L::add(p1, p1), p0), L::add(q1, two)), 2);
        // q side
        const V q0s = L::sra(L::add(L::add(L::add(q2, L::add(q1, q1)), L::add(pq0, pq0)), L::add(p1, four)), 3);
        const V q1s = L::sra(L::add(L::add(q2, q1), L::add(pq0, two)), 2);
        const V q2s = L::sra(L::add(L::add(L::add(q3, q3), L::add(L::add(q2, q2), q2)), L::add(L::add(q1, pq0), four)), 3);
        const V q0w = L::sra(L::add(L::add(L::add(q1, q1), q0), L::add(p1, two)), 2);
        x[1] = select(ps, p2s, p2);
        x[2] = select(ps, p1s, p1);
        x[3] = select(mask, select(ps, p0s, p0w), p0);
        x[4] = select(mask, select(qs, q0s, q0w), q0);
        x[5] = select(qs, q1s, q1);
        x[6] = select(qs, q2s, q2);
    }

    // Chroma, one vector of lines; x[0..3] = p1..q1, tc per lane (not
    // positive: unchanged).
    static void chroma(V* x, int alpha, int beta, V tc)
    {
        const V p1 = x[0], p0 = x[1], q0 = x[2], q1 = x[3];
        const V mask = L::band(L::gt(tc, L::zero()), thresholds(p1, p0, q0, q1, L::set1(alpha), L::set1(beta)));
        const V d = delta(p1, p0, q0, q1, tc);
        x[1] = select(mask, clip_pixel(L::add(p0, d)), p0);
        x[2] = select(mask, clip_pixel(L::sub(q0, d)), q0);
    }

    static void chroma_intra(V* x, int alpha, int beta)
    {
        const V p1 = x[0], p0 = x[1], q0 = x[2], q1 = x[3];
        const V mask = thresholds(p1, p0, q0, q1, L::set1(alpha), L::set1(beta));
        const V two = L::set1(2);
        x[1] = select(mask, L::sra(L::add(L::add(L::add(p1, p1), p0), L::add(q1, two)), 2), p0);
        x[2] = select(mask, L::sra(L::add(L::add(L::add(q1, q1), q0), L::add(p1, two)), 2), q0);
    }

    // The clipping values of lines first..first+N/per-1 (per lanes a line),
    // tc[line / group], 0 past tc[3]. Built in registers: a vector stored
    // lane by lane and read back whole stalls on store forwarding, and the
    // filters read it several times. group and per are constants of each
    // member, so the entry count folds and the loads read only the entries
    // the lines use (the paired 8-column kernels pass tc0 + 2).
    static V spread(const int8_t* tc, int first, int group, int per = 1)
    {
        const int span = group * per; // lanes of one entry
        const int base = first / group;
        const int want = span >= L::N ? 1 : L::N / span;
        const int count = base >= 4 ? 0 : (want < 4 - base ? want : 4 - base);
        int bytes = 0;
        if (count == 4)
            memcpy(&bytes, tc + base, 4);
        else if (count == 2) {
            uint16_t two;
            memcpy(&two, tc + base, 2);
            bytes = two;
        } else
            for (int k = 0; k < count; k++)
                bytes |= (uint8_t)tc[base + k] << (8 * k);
        V v = L::words(bytes);
        for (int r = 1; r < span && r < L::N; r *= 2)
            v = L::repeat(v, r);
        return v;
    }
};

// A filter over the lines of an edge: Luma, LumaIntra, Chroma, ChromaIntra
// give the rows it reads (from p<reach-1>), the rows it may change and the
// lines per tc entry.
enum class Kind { Luma, LumaIntra, Chroma, ChromaIntra };

template<Kind K>
struct Shape;
template<>
struct Shape<Kind::Luma>
{
    static constexpr int reach = 3, first = 1, count = 4;
};
template<>
struct Shape<Kind::LumaIntra>
{
    static constexpr int reach = 4, first = 1, count = 6;
};
template<>
struct Shape<Kind::Chroma>
{
    static constexpr int reach = 2, first = 1, count = 2;
};
template<>
struct Shape<Kind::ChromaIntra>
{
    static constexpr int reach = 2, first = 1, count = 2;
};

// Inlined into each edge loop by force: a call passes the line vectors
// through memory, and some units' inlining heuristics make one (the AVX
// chroma edges took twice the time of the SSE2 ones).
template<class L, Kind K>
__attribute__((always_inline)) inline void filter(typename L::V* x, int alpha, int beta, const int8_t* tc, int line,
                                                  int group, int per = 1)
{
    using F = Filter<L>;
    switch (K) {
    case Kind::Luma: F::luma(x, alpha, beta, F::spread(tc, line, group)); break;
    case Kind::LumaIntra: F::luma_intra(x, alpha, beta); break;
    case Kind::Chroma: F::chroma(x, alpha, beta, F::spread(tc, line, group, per)); break;
    case Kind::ChromaIntra: F::chroma_intra(x, alpha, beta); break;
    }
}

// A horizontal edge of `lines` samples (columns); rows -reach..reach-1.
template<class L, Kind K>
void v_edge(pixel* pix, intptr_t stride, int alpha, int beta, const int8_t* tc, int lines, int group)
{
    typedef typename L::V V;
    using S = Shape<K>;
    for (int c = 0; c < lines; c += L::N) {
        V x[2 * S::reach];
        for (int k = 0; k < 2 * S::reach; k++)
            x[k] = L::load(pix + (k - S::reach) * stride + c);
        filter<L, K>(x, alpha, beta, tc, c, group);
        for (int k = S::first; k < S::first + S::count; k++)
            L::store(pix + (k - S::reach) * stride + c, x[k]);
    }
}

// A vertical edge of `lines` rows: columns -4..3 of each row transposed.
// Across a chroma edge each lane is one component of one row, N / 2 rows a
// vector.
template<class L, Kind K>
void h_edge(pixel* pix, intptr_t stride, int alpha, int beta, const int8_t* tc, int lines, int group)
{
    typedef typename L::V V;
    if (K == Kind::Chroma || K == Kind::ChromaIntra) {
        for (int y = 0; y < lines; y += L::N / 2) {
            V x[4];
            pixel* row = pix + y * stride - 4;
            L::load_pairs(row, stride, x);
            filter<L, K>(x, alpha, beta, tc, y, group, 2);
            L::store_pairs(row, stride, x);
        }
        return;
    }
    for (int y = 0; y < lines; y += L::N) {
        const int n = lines - y < L::N ? lines - y : L::N;
        V col[8];
        pixel* row = pix + y * stride - 4;
        L::load_cols(row, stride, n, col);
        if (K == Kind::Luma) {
            filter<L, K>(col + 1, alpha, beta, tc, y, group);
            L::store_cols(row, stride, n, col, 2, 4);
        } else {
            filter<L, K>(col, alpha, beta, tc, y, group);
            L::store_cols(row, stride, n, col, 0, 8);
        }
    }
}

} // namespace

// The members, X(type, name, suffix), with the unit's lanes YATZ_DEBLOCK_LANES.
#define YATZ_DEBLOCK_ARGS_inter pixel *pix, intptr_t stride, int alpha, int beta, int8_t *tc0
#define YATZ_DEBLOCK_ARGS_intra pixel *pix, intptr_t stride, int alpha, int beta
#define YATZ_DEBLOCK_TC_inter tc0
#define YATZ_DEBLOCK_TC_intra nullptr
// Geometry, kind, lines and lines per tc entry of each member.
#define YATZ_DEBLOCK_SHAPE_deblock_v_luma v_edge, Kind::Luma, 16, 4
#define YATZ_DEBLOCK_SHAPE_deblock_v8_luma v_edge, Kind::Luma, 8, 4
#define YATZ_DEBLOCK_SHAPE_deblock_h_luma h_edge, Kind::Luma, 16, 4
#define YATZ_DEBLOCK_SHAPE_deblock_v_luma_intra v_edge, Kind::LumaIntra, 16, 4
#define YATZ_DEBLOCK_SHAPE_deblock_v8_luma_intra v_edge, Kind::LumaIntra, 8, 4
#define YATZ_DEBLOCK_SHAPE_deblock_h_luma_intra h_edge, Kind::LumaIntra, 16, 4
#define YATZ_DEBLOCK_SHAPE_deblock_v_chroma v_edge, Kind::Chroma, 16, 4
#define YATZ_DEBLOCK_SHAPE_deblock_h_chroma h_edge, Kind::Chroma, 8, 2
#define YATZ_DEBLOCK_SHAPE_deblock_h_chroma_422 h_edge, Kind::Chroma, 16, 4
#define YATZ_DEBLOCK_SHAPE_deblock_h_chroma_mbaff h_edge, Kind::Chroma, 4, 1
#define YATZ_DEBLOCK_SHAPE_deblock_v_chroma_intra v_edge, Kind::ChromaIntra, 16, 4
#define YATZ_DEBLOCK_SHAPE_deblock_h_chroma_intra h_edge, Kind::ChromaIntra, 8, 2
#define YATZ_DEBLOCK_SHAPE_deblock_h_chroma_422_intra h_edge, Kind::ChromaIntra, 16, 4
#define YATZ_DEBLOCK_SHAPE_deblock_h_chroma_intra_mbaff h_edge, Kind::ChromaIntra, 4, 1
#define YATZ_DEBLOCK_CALL2(geometry, kind, lines, group, tc) \
    geometry<YATZ_DEBLOCK_LANES, kind>(pix, stride, alpha, beta, tc, lines, group)
#define YATZ_DEBLOCK_CALL(shape, tc) YATZ_DEBLOCK_CALL2(shape, tc)
#define YATZ_X86_DEFINE_DEBLOCK(type, name, sfx) \
    void yatz_##name##_##sfx(YATZ_DEBLOCK_ARGS_##type) { YATZ_DEBLOCK_CALL(YATZ_DEBLOCK_SHAPE_##name, YATZ_DEBLOCK_TC_##type); }

#endif
