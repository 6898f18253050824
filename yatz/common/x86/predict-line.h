// The 8x8 luma predictors, the 8x8 edge filter and the high-depth 4x4
// predictors over one vector kind per unit (internal linkage: every unit
// builds its own copy with its flags).
//
// Every directional mode works on a line of samples in the order of the 8x8
// edge array: the left column bottom to top, the corner at index
// Q = 2 B - 1 (B the block size), the row above from Q + 1 on. The low-pass
// values Lc[k] = L(line[k - 1], line[k], line[k + 1]) and the averages
// Ac[k] = A(line[k], line[k + 1]) are formed a vector at a time into local
// lines, L as pavg(b, pavg(a, c) - ((a ^ c) & 1)) with a saturating
// subtraction (exact for every sample value). Each block row is then B
// consecutive values of Lc, Ac, their interleaving or a short prefix of
// left-column values before them, copied with one store.
//   DDL row y: Lc[Q + 2 + y ...]          DDR row y: Lc[Q - y ...]
//   VL row 2m: Ac[Q + 1 + m ...]          VL row 2m + 1: Lc[Q + 2 + m ...]
//   VR row 2m: Lc[Q + 1 - 2m], ..., Lc[Q - 1], then Ac[Q ...]
//   VR row 2m + 1: Lc[Q - 2m], ..., Lc[Q - 2], then Lc[Q ...]
//   HD row y: S[2 (B - 1 - y) ...], S = Ac[Q - B], Lc[Q - B + 1], Ac[Q - B + 1],
//             ..., Ac[Q - 1], Lc[Q], then Lc[Q + 1 ...]
//   HU row y: U[2 y ...], U the averages and low-pass values of the left
//             column top to bottom interleaved, its last sample repeated.
// Local lines have room for whole vectors past every value used; every
// access of the block, its neighbours and the edge array is unaligned.
#ifndef YATZ_COMMON_X86_PREDICT_LINE_H
#define YATZ_COMMON_X86_PREDICT_LINE_H

#include "yatz/common/macroblock.h"
#include "yatz/common/predict.h"

#include <cstring>
#include <mmintrin.h>
#include <xmmintrin.h>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace {

// Vector access: load/store N unaligned samples, store_low8 the first 8
// bytes; the lane sets add N (samples per vector), broadcast, rounding
// average, saturating subtraction and interleaving of low and high halves.
struct Mmx64
{
    typedef __m64 V;
    static V load(const pixel* p)
    {
        V v;
        memcpy(&v, p, 8);
        return v;
    }
    static void store(pixel* p, V v) { memcpy(p, &v, 8); }
    static void store_low8(pixel* p, V v) { store(p, v); }
    static V andv(V a, V b) { return _mm_and_si64(a, b); }
    static V xorv(V a, V b) { return _mm_xor_si64(a, b); }
    static V orv(V a, V b) { return _mm_or_si64(a, b); }
};
#ifdef __SSE2__
struct Xmm128
{
    typedef __m128i V;
    static V load(const pixel* p) { return _mm_loadu_si128((const __m128i*)p); }
    static void store(pixel* p, V v) { _mm_storeu_si128((__m128i*)p, v); }
    static void store_low8(pixel* p, V v) { _mm_storel_epi64((__m128i*)p, v); }
    static V andv(V a, V b) { return _mm_and_si128(a, b); }
    static V xorv(V a, V b) { return _mm_xor_si128(a, b); }
    static V orv(V a, V b) { return _mm_or_si128(a, b); }
};
#endif

#if YATZ_BIT_DEPTH == 8
struct Lanes64 : Mmx64
{
    static const int N = 8;
    static V set1(int v) { return _mm_set1_pi8((char)v); }
    static V avg(V a, V b) { return _mm_avg_pu8(a, b); }
    static V subs(V a, V b) { return _mm_subs_pu8(a, b); }
    static V lo(V a, V b) { return _mm_unpacklo_pi8(a, b); }
    static V hi(V a, V b) { return _mm_unpackhi_pi8(a, b); }
    static int sum8(const pixel* p) { return _mm_cvtsi64_si32(_mm_sad_pu8(load(p), _mm_setzero_si64())); }
    // One sample up / down, lane 0 moved to the last lane, the last lane
    // alone, lane 0 alone.
    static V up1(V v) { return _mm_slli_si64(v, 8); }
    static V down1(V v) { return _mm_srli_si64(v, 8); }
    static V to_last(V v) { return _mm_slli_si64(v, 56); }
    static V keep_last(V v) { return _mm_slli_si64(_mm_srli_si64(v, 56), 56); }
    static V first(V v) { return _mm_and_si64(v, _mm_cvtsi32_si64(0xff)); }
    // Column -1 of rows 0 ... 7, bottom to top, from 8-byte loads ending there.
    static V left_column(const pixel* src)
    {
        V m[8];
        for (int y = 0; y < 8; y++)
            m[y] = load(src + y * YATZ_FDEC_STRIDE - 8);
        const V b30 = _mm_unpackhi_pi16(_mm_unpackhi_pi8(m[3], m[2]), _mm_unpackhi_pi8(m[1], m[0]));
        const V b74 = _mm_unpackhi_pi16(_mm_unpackhi_pi8(m[7], m[6]), _mm_unpackhi_pi8(m[5], m[4]));
        return _mm_unpackhi_pi32(b74, b30);
    }
};
#ifdef __SSE2__
struct Lanes128 : Xmm128
{
    static const int N = 16;
    static V set1(int v) { return _mm_set1_epi8((char)v); }
    static V avg(V a, V b) { return _mm_avg_epu8(a, b); }
    static V subs(V a, V b) { return _mm_subs_epu8(a, b); }
    static V lo(V a, V b) { return _mm_unpacklo_epi8(a, b); }
    static V hi(V a, V b) { return _mm_unpackhi_epi8(a, b); }
    static int sum8(const pixel* p)
    {
        return _mm_cvtsi128_si32(_mm_sad_epu8(_mm_loadl_epi64((const __m128i*)p), _mm_setzero_si128()));
    }
};
#endif
#else
struct Lanes64 : Mmx64
{
    static const int N = 4;
    static V set1(int v) { return _mm_set1_pi16((short)v); }
    static V avg(V a, V b) { return _mm_avg_pu16(a, b); }
    static V subs(V a, V b) { return _mm_subs_pu16(a, b); }
    static V lo(V a, V b) { return _mm_unpacklo_pi16(a, b); }
    static V hi(V a, V b) { return _mm_unpackhi_pi16(a, b); }
};
#ifdef __SSE2__
struct Lanes128 : Xmm128
{
    static const int N = 8;
    static V set1(int v) { return _mm_set1_epi16((short)v); }
    static V avg(V a, V b) { return _mm_avg_epu16(a, b); }
    static V subs(V a, V b) { return _mm_subs_epu16(a, b); }
    static V lo(V a, V b) { return _mm_unpacklo_epi16(a, b); }
    static V hi(V a, V b) { return _mm_unpackhi_epi16(a, b); }
    // Eight samples of at most 1023 add without leaving 16 bits.
    static int sum8(const pixel* p)
    {
        V s = _mm_madd_epi16(load(p), _mm_set1_epi16(1));
        s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0x4e));
        s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0xb1));
        return _mm_cvtsi128_si32(s);
    }
    static V up1(V v) { return _mm_slli_si128(v, 2); }
    static V down1(V v) { return _mm_srli_si128(v, 2); }
    static V to_last(V v) { return _mm_slli_si128(v, 14); }
    static V keep_last(V v) { return _mm_slli_si128(_mm_srli_si128(v, 14), 14); }
    static V first(V v) { return _mm_and_si128(v, _mm_cvtsi32_si128(0xffff)); }
    static V left_column(const pixel* src)
    {
        V m[8];
        for (int y = 0; y < 8; y++)
            m[y] = _mm_loadl_epi64((const __m128i*)(src + y * YATZ_FDEC_STRIDE - 4));
        const V b30 = _mm_unpackhi_epi32(_mm_unpacklo_epi16(m[3], m[2]), _mm_unpacklo_epi16(m[1], m[0]));
        const V b74 = _mm_unpackhi_epi32(_mm_unpacklo_epi16(m[7], m[6]), _mm_unpacklo_epi16(m[5], m[4]));
        return _mm_unpackhi_epi64(b74, b30);
    }
};
#endif
#endif

// L(a, b, c) = pavg(b, pavg(a, c) - ((a ^ c) & 1)), exact for all values.
template <class O>
inline typename O::V lowpass(typename O::V a, typename O::V b, typename O::V c)
{
    const typename O::V odd = O::andv(O::xorv(a, c), O::set1(1));
    return O::avg(b, O::subs(O::avg(a, c), odd));
}

// 2 N samples a0 b0 a1 b1 ... at p.
template <class O>
inline void interleave(pixel* p, typename O::V a, typename O::V b)
{
    O::store(p, O::lo(a, b));
    O::store(p + O::N, O::hi(a, b));
}

// Room of the local lines: the highest index used (32) plus a vector.
const int kLine = 64;

// One block row of B samples: a copy of B samples, or a vector's first B.
template <class O, int B>
inline void copy_row(pixel* dst, const pixel* src)
{
    if constexpr (B < O::N) {
        static_assert(B * sizeof(pixel) == 8, "a partial row is 8 bytes");
        O::store_low8(dst, O::load(src));
    } else {
        for (int k = 0; k < B; k += O::N)
            O::store(dst + k, O::load(src + k));
    }
}

template <class O, int B>
inline void put_row(pixel* dst, typename O::V v)
{
    if constexpr (B < O::N) {
        static_assert(B * sizeof(pixel) == 8, "a partial row is 8 bytes");
        O::store_low8(dst, v);
    } else {
        for (int k = 0; k < B; k += O::N)
            O::store(dst + k, v);
    }
}

// lc[k] = L(line[k - 1], line[k], line[k + 1]) and ac[k] = A(line[k],
// line[k + 1]) for k = first ... last, a vector at a time (writing up to a
// vector past last, reading up to one further).
template <class O>
inline void fill_lowpass(pixel* lc, const pixel* line, int first, int last)
{
    for (int k = first; k <= last; k += O::N)
        O::store(lc + k, lowpass<O>(O::load(line + k - 1), O::load(line + k), O::load(line + k + 1)));
}

template <class O>
inline void fill_average(pixel* ac, const pixel* line, int first, int last)
{
    for (int k = first; k <= last; k += O::N)
        O::store(ac + k, O::avg(O::load(line + k), O::load(line + k + 1)));
}

template <class O, int B>
inline void predict_ddl(pixel* src, const pixel* line)
{
    const int Q = 2 * B - 1;
    alignas(32) pixel lc[kLine];
    fill_lowpass<O>(lc, line, Q + 2, Q + 2 * B);
    for (int y = 0; y < B; y++)
        copy_row<O, B>(src + y * YATZ_FDEC_STRIDE, lc + Q + 2 + y);
}

template <class O, int B>
inline void predict_ddr(pixel* src, const pixel* line)
{
    const int Q = 2 * B - 1;
    alignas(32) pixel lc[kLine];
    fill_lowpass<O>(lc, line, Q - B + 1, Q + B - 1);
    for (int y = 0; y < B; y++)
        copy_row<O, B>(src + y * YATZ_FDEC_STRIDE, lc + Q - y);
}

template <class O, int B>
inline void predict_vl(pixel* src, const pixel* line)
{
    const int Q = 2 * B - 1;
    alignas(32) pixel lc[kLine], ac[kLine];
    fill_average<O>(ac, line, Q + 1, Q + B + B / 2 - 1);
    fill_lowpass<O>(lc, line, Q + 2, Q + B + B / 2);
    for (int m = 0; m < B / 2; m++) {
        copy_row<O, B>(src + 2 * m * YATZ_FDEC_STRIDE, ac + Q + 1 + m);
        copy_row<O, B>(src + (2 * m + 1) * YATZ_FDEC_STRIDE, lc + Q + 2 + m);
    }
}

template <class O, int B>
inline void predict_vr(pixel* src, const pixel* line)
{
    const int Q = 2 * B - 1, P = B; // P: where Ac[Q] / Lc[Q] land in the row lines
    alignas(32) pixel lc[kLine], ac[kLine], even[kLine], odd[kLine];
    fill_lowpass<O>(lc, line, Q - B + 2, Q + B - 1);
    fill_average<O>(ac, line, Q, Q + B - 1);
    copy_row<O, B>(even + P, ac + Q);
    copy_row<O, B>(odd + P, lc + Q);
    for (int i = 0; i < B / 2 - 1; i++) {
        even[P - 1 - i] = lc[Q - 1 - 2 * i];
        odd[P - 1 - i] = lc[Q - 2 - 2 * i];
    }
    for (int m = 0; m < B / 2; m++) {
        copy_row<O, B>(src + 2 * m * YATZ_FDEC_STRIDE, even + P - m);
        copy_row<O, B>(src + (2 * m + 1) * YATZ_FDEC_STRIDE, odd + P - m);
    }
}

template <class O, int B>
inline void predict_hd(pixel* src, const pixel* line)
{
    const int Q = 2 * B - 1;
    alignas(32) pixel lc[kLine], ac[kLine], seq[kLine];
    fill_lowpass<O>(lc, line, Q - B + 1, Q + B - 1);
    fill_average<O>(ac, line, Q - B, Q - 1);
    interleave<O>(seq, O::load(ac + Q - B), O::load(lc + Q - B + 1));
    copy_row<O, B>(seq + 2 * B, lc + Q + 1);
    for (int y = 0; y < B; y++)
        copy_row<O, B>(src + y * YATZ_FDEC_STRIDE, seq + 2 * (B - 1 - y));
}

template <class O, int B>
inline void predict_hu(pixel* src, const pixel* line)
{
    const int Q = 2 * B - 1;
    alignas(32) pixel column[kLine], lc[kLine], ac[kLine], seq[kLine];
    const typename O::V bottom = O::set1(line[Q - B]);
    for (int k = B; k < B + O::N + 2; k += O::N)
        O::store(column + k, bottom);
    for (int j = 0; j < B; j++)
        column[j] = line[Q - 1 - j];
    fill_average<O>(ac, column, 0, B - 1);
    fill_lowpass<O>(lc, column, 1, B);
    interleave<O>(seq, O::load(ac), O::load(lc + 1));
    put_row<O, B>(seq + 2 * B, bottom);
    for (int y = 0; y < B; y++)
        copy_row<O, B>(src + y * YATZ_FDEC_STRIDE, seq + 2 * y);
}

template <class O, int B>
inline void predict_flat(pixel* src, int v)
{
    const typename O::V row = O::set1(v);
    for (int y = 0; y < B; y++)
        put_row<O, B>(src + y * YATZ_FDEC_STRIDE, row);
}

// --- 8x8 luma: the line is the edge array itself (whole-vector reads of
// it end at index 33 for every mode and lane set). ---

template <class O, void (*mode)(pixel*, const pixel*)>
inline void predict8x8_dir(pixel* src, const pixel* edge)
{
    mode(src, edge);
}

template <class O>
inline void predict8x8_v(pixel* src, const pixel* edge)
{
    for (int y = 0; y < 8; y++)
        copy_row<O, 8>(src + y * YATZ_FDEC_STRIDE, edge + 16);
}

template <class O>
inline void predict8x8_h(pixel* src, const pixel* edge)
{
    for (int y = 0; y < 8; y++)
        put_row<O, 8>(src + y * YATZ_FDEC_STRIDE, O::set1(edge[14 - y]));
}

template <class O>
inline void predict8x8_dc(pixel* src, const pixel* edge)
{
    predict_flat<O, 8>(src, (O::sum8(edge + 7) + O::sum8(edge + 16) + 8) >> 4);
}
template <class O>
inline void predict8x8_dc_left(pixel* src, const pixel* edge)
{
    predict_flat<O, 8>(src, (O::sum8(edge + 7) + 4) >> 3);
}
template <class O>
inline void predict8x8_dc_top(pixel* src, const pixel* edge)
{
    predict_flat<O, 8>(src, (O::sum8(edge + 16) + 4) >> 3);
}

// The requested parts of the filtered line (lanes in edge-array order)
// into the edge array, with the entries where H.264 repeats a sample
// instead of filtering over a missing neighbour.
inline void store_filtered(pixel* src, pixel* edge, const pixel* left, pixel corner, const pixel* top,
                           const pixel* topRight, bool topLeft, bool hasTopRight, int filters)
{
    const int s = YATZ_FDEC_STRIDE;
    const int l0 = src[-1], l1 = src[s - 1], t0 = src[-s], t1 = src[1 - s], t6 = src[6 - s], t7 = src[7 - s];
    if (filters & YATZ_PRED_FILTER_LEFT) {
        memcpy(edge + 7, left, 8 * sizeof(pixel));
        edge[6] = left[0];
        edge[15] = corner;
        if (!topLeft)
            edge[14] = (pixel)((3 * l0 + l1 + 2) >> 2);
    }
    if (filters & YATZ_PRED_FILTER_TOP) {
        memcpy(edge + 16, top, 8 * sizeof(pixel));
        if (!topLeft)
            edge[16] = (pixel)((3 * t0 + t1 + 2) >> 2);
        if (!hasTopRight)
            edge[23] = (pixel)((t6 + 3 * t7 + 2) >> 2);
        if (filters & YATZ_PRED_FILTER_TOPRIGHT) {
            if (hasTopRight) {
                memcpy(edge + 24, topRight, 8 * sizeof(pixel));
                edge[32] = topRight[7];
            } else {
                for (int k = 24; k <= 32; k++)
                    edge[k] = (pixel)t7;
            }
        }
    }
}

// The edge filters build the raw line in registers: column -1 from 8-byte
// loads ending there (rows 0 ... 7), the row above from loads at columns -1
// and 0 (eight-sample lanes also 7 and 8); the neighbouring lines come by
// shifts, so no vector load reads samples just stored one by one. The
// low-pass values then go to the edge array as the flags ask.

// Eight-sample lanes (8-bit MMX, 10-bit XMM): l7 ... l0, then the row above
// in two vectors.
template <class O>
inline void filter8x8(pixel* src, pixel* edge, int neighbours, int filters)
{
    const pixel* row = src - YATZ_FDEC_STRIDE;
    alignas(16) pixel left[8], top[16];
    const typename O::V l = O::left_column(src);
    const typename O::V t = O::load(row), tr = O::load(row + 8);       // t0 ... t7, t8 ... t15
    const typename O::V tm = O::load(row - 1), trm = O::load(row + 7); // q t0 ... t6, t7 ... t14
    const typename O::V lp = O::orv(O::up1(l), O::first(l)), ln = O::orv(O::down1(l), O::to_last(tm));
    const typename O::V tn = O::orv(O::down1(t), O::to_last(tr)), trn = O::orv(O::down1(tr), O::keep_last(tr));
    O::store(left, lowpass<O>(lp, l, ln)); // E[7 ... 14]
    O::store(top, lowpass<O>(tm, t, tn));  // E[16 ... 23]
    O::store(top + 8, lowpass<O>(trm, tr, trn));
    const int corner = (src[-1] + 2 * row[-1] + row[0] + 2) >> 2;
    store_filtered(src, edge, left, (pixel)corner, top, top + 8, neighbours & YATZ_MB_TOPLEFT,
                   neighbours & YATZ_MB_TOPRIGHT, filters);
}

#if YATZ_BIT_DEPTH == 8 && defined(__SSE2__)
// Sixteen-sample lanes: l7 ... l0 q t0 ... t6 and the row above, each one
// vector.
inline void filter8x8_wide(pixel* src, pixel* edge, int neighbours, int filters)
{
    const int s = YATZ_FDEC_STRIDE;
    const pixel* row = src - s;
    alignas(16) pixel left[16], top[16];
    __m128i m[8];
    for (int y = 0; y < 8; y++)
        m[y] = _mm_loadl_epi64((const __m128i*)(src + y * s - 8));
    const __m128i b30 = _mm_unpackhi_epi16(_mm_unpacklo_epi8(m[3], m[2]), _mm_unpacklo_epi8(m[1], m[0]));
    const __m128i b74 = _mm_unpackhi_epi16(_mm_unpacklo_epi8(m[7], m[6]), _mm_unpacklo_epi8(m[5], m[4]));
    const __m128i l = _mm_srli_si128(_mm_unpackhi_epi32(b74, b30), 8); // l7 ... l0 in the low half
    const __m128i t = Lanes128::load(row), tm = Lanes128::load(row - 1); // t0 ... t15, q t0 ... t14
    const __m128i a = _mm_unpacklo_epi64(l, tm);                          // l7 ... l0 q t0 ... t6
    const __m128i ap = _mm_or_si128(_mm_slli_si128(a, 1), _mm_and_si128(a, _mm_cvtsi32_si128(0xff)));
    const __m128i an = _mm_or_si128(_mm_srli_si128(a, 1), _mm_slli_si128(_mm_srli_si128(t, 7), 15));
    const __m128i tn = _mm_or_si128(_mm_srli_si128(t, 1), _mm_slli_si128(_mm_srli_si128(t, 15), 15));
    Lanes128::store(left, lowpass<Lanes128>(ap, a, an)); // E[7 ... 22]
    Lanes128::store(top, lowpass<Lanes128>(tm, t, tn));  // E[16 ... 31]
    store_filtered(src, edge, left, left[8], top, top + 8, neighbours & YATZ_MB_TOPLEFT,
                   neighbours & YATZ_MB_TOPRIGHT, filters);
}
#endif

// --- High-depth 4x4: the line of the block's neighbours (line[6 - y] =
// left[y], line[7] the corner, line[8 + x] = top[x] for x = 0 ... 7,
// line[16] = top[7] so DDL's last sample is (T6 + 3 T7 + 2) >> 2), with the
// rows of each mode as in the table above (B = 4, Q = 7). The line is built
// in registers: stored sample by sample and read back a vector at a time,
// every read would wait on the stores. ---

#if YATZ_BIT_DEPTH != 8
// The line on four-sample MMX vectors: b[j] =
// line[4 j ... 4 j + 3] (b[0] holds l3 in its last lane only, b[1] = l2 l1
// l0 corner, b[2] and b[3] the row above, b[4] = t7 0 0 0); window<K>() is
// line[K ... K + 3] and join(x, y, r) the four samples r on from x's first,
// continuing into y.
inline __m64 join(__m64 x, __m64 y, int r)
{
    return r ? _mm_or_si64(_mm_srli_si64(x, 16 * r), _mm_slli_si64(y, 64 - 16 * r)) : x;
}

// The left column from 8-byte loads ending at column -1: l0 ... l3, or
// bottom up l3 ... l0.
inline __m64 left_column4(const pixel* src, bool bottomUp)
{
    const int s = YATZ_FDEC_STRIDE;
    __m64 m[4]; // columns -4 ... -1 of rows 0 ... 3
    for (int y = 0; y < 4; y++)
        m[y] = Lanes64::load(src + y * s - 4);
    if (bottomUp)
        return _mm_unpackhi_pi32(_mm_unpackhi_pi16(m[3], m[2]), _mm_unpackhi_pi16(m[1], m[0]));
    return _mm_unpackhi_pi32(_mm_unpackhi_pi16(m[0], m[1]), _mm_unpackhi_pi16(m[2], m[3]));
}

struct Line4x4Mmx
{
    __m64 b[5];
    explicit Line4x4Mmx(const pixel* src)
    {
        const int s = YATZ_FDEC_STRIDE;
        const __m64 down = left_column4(src, true);
        b[0] = _mm_slli_si64(down, 48);
        b[1] = _mm_or_si64(_mm_srli_si64(down, 16), _mm_slli_si64(Lanes64::load(src - s - 1), 48));
        b[2] = Lanes64::load(src - s);
        b[3] = Lanes64::load(src - s + 4);
        b[4] = _mm_srli_si64(b[3], 48);
    }
    template <int K>
    __m64 window() const
    {
        return join(b[K / 4], b[K / 4 + 1], K % 4);
    }
    // Lane j: Lc[K + 1 + j] and Ac[K + j].
    template <int K>
    __m64 lowpass_at() const
    {
        return lowpass<Lanes64>(window<K>(), window<K + 1>(), window<K + 2>());
    }
    template <int K>
    __m64 average_at() const
    {
        return Lanes64::avg(window<K>(), window<K + 1>());
    }
};

inline void predict4x4_ddl_mmx(pixel* src)
{
    const Line4x4Mmx e(src);
    const __m64 x = e.lowpass_at<8>(), y = e.lowpass_at<12>(); // Lc[9 ...], Lc[13 ...]
    for (int r = 0; r < 4; r++)
        Lanes64::store(src + r * YATZ_FDEC_STRIDE, join(x, y, r));
}

inline void predict4x4_ddr_mmx(pixel* src)
{
    const Line4x4Mmx e(src);
    const __m64 x = e.lowpass_at<3>(), y = e.lowpass_at<7>(); // Lc[4 ...], Lc[8 ...]
    for (int r = 0; r < 4; r++)
        Lanes64::store(src + r * YATZ_FDEC_STRIDE, join(x, y, 3 - r));
}

inline void predict4x4_vl_mmx(pixel* src)
{
    const Line4x4Mmx e(src);
    const __m64 a = e.average_at<8>(), l = e.lowpass_at<8>(); // Ac[8 ...], Lc[9 ...]
    const int s = YATZ_FDEC_STRIDE;
    Lanes64::store(src, a);
    Lanes64::store(src + s, l);
    Lanes64::store(src + 2 * s, join(a, e.average_at<12>(), 1));
    Lanes64::store(src + 3 * s, join(l, e.lowpass_at<12>(), 1));
}

// S = Ac[3], Lc[4], ..., Ac[6], Lc[7] in two halves; row 0 ends with Lc[8],
// Lc[9].
inline void predict4x4_hd_mmx(pixel* src)
{
    const Line4x4Mmx e(src);
    const __m64 a = e.average_at<3>(), l = e.lowpass_at<3>(); // Ac[3 ...], Lc[4 ...]
    const __m64 lo = _mm_unpacklo_pi16(a, l), hi = _mm_unpackhi_pi16(a, l);
    const int s = YATZ_FDEC_STRIDE;
    Lanes64::store(src, join(hi, e.lowpass_at<7>(), 2));
    Lanes64::store(src + s, hi);
    Lanes64::store(src + 2 * s, join(lo, hi, 2));
    Lanes64::store(src + 3 * s, lo);
}

// HU: the left column and its next samples (l3 repeated); the averages A
// and low-pass values L interleave to A01 L012 A12 L123 | A23 L233 l3 l3,
// rows 0 and 2 are the two halves, row 1 the middle, row 3 all l3.
inline void predict4x4_hu_mmx(pixel* src)
{
    const int s = YATZ_FDEC_STRIDE;
    const __m64 v = left_column4(src, false);
    const __m64 last = _mm_slli_si64(_mm_srli_si64(v, 48), 48);
    const __m64 v1 = _mm_or_si64(_mm_srli_si64(v, 16), last), v2 = _mm_or_si64(_mm_srli_si64(v1, 16), last);
    const __m64 a = Lanes64::avg(v, v1), l = lowpass<Lanes64>(v, v1, v2);
    const __m64 lo = _mm_unpacklo_pi16(a, l), hi = _mm_unpackhi_pi16(a, l);
    Lanes64::store(src, lo);
    Lanes64::store(src + s, join(lo, hi, 2));
    Lanes64::store(src + 2 * s, hi);
    Lanes64::store(src + 3 * s, _mm_unpackhi_pi32(hi, hi));
}
#endif

#if YATZ_BIT_DEPTH != 8 && defined(__SSE2__)
// The line in two XMM vectors: la = line[0 ... 7] (lanes 0 ... 2 unused, then l3 ...
// l0 and the corner), t = line[8 ... 15]; window<K>() is line[K ... K + 7]
// (line[16] = t7, line[17] = 0). Each mode forms its low-pass and average
// vectors from windows and stores row y as four lanes of them.
struct Line4x4
{
    __m128i la, t;
    explicit Line4x4(const pixel* src)
    {
        const int s = YATZ_FDEC_STRIDE;
        __m128i m[4]; // columns -4 ... -1 of rows 0 ... 3
        for (int y = 0; y < 4; y++)
            m[y] = _mm_loadl_epi64((const __m128i*)(src + y * s - 4));
        const __m128i left = _mm_unpackhi_epi32(_mm_unpacklo_epi16(m[3], m[2]), _mm_unpacklo_epi16(m[1], m[0]));
        const __m128i qt = Lanes128::load(src - s - 1); // the corner, t0 ... t6
        t = Lanes128::load(src - s);
        la = _mm_or_si128(_mm_srli_si128(left, 2), _mm_slli_si128(qt, 14));
    }
    template <int K>
    __m128i window() const
    {
        if constexpr (K <= 8)
            return _mm_or_si128(_mm_srli_si128(la, 2 * K), _mm_slli_si128(t, 16 - 2 * K));
        else
            return _mm_or_si128(_mm_srli_si128(t, 2 * (K - 8)), _mm_slli_si128(_mm_srli_si128(t, 14), 32 - 2 * K));
    }
};

// Row y of the block: the low four lanes of v.
inline void put_row4(pixel* src, int y, __m128i v)
{
    _mm_storel_epi64((__m128i*)(src + y * YATZ_FDEC_STRIDE), v);
}

// Lane j of the low-pass vector from window K holds Lc[K + 1 + j], of the
// average vector Ac[K + j].
template <int K>
inline __m128i lowpass_at(const Line4x4& e)
{
    return lowpass<Lanes128>(e.window<K>(), e.window<K + 1>(), e.window<K + 2>());
}

template <int K>
inline __m128i average_at(const Line4x4& e)
{
    return Lanes128::avg(e.window<K>(), e.window<K + 1>());
}

inline void predict4x4_ddl_xmm(pixel* src)
{
    const Line4x4 e(src);
    const __m128i l = lowpass_at<8>(e); // Lc[9 ...]
    put_row4(src, 0, l);
    put_row4(src, 1, _mm_srli_si128(l, 2));
    put_row4(src, 2, _mm_srli_si128(l, 4));
    put_row4(src, 3, _mm_srli_si128(l, 6));
}

inline void predict4x4_ddr_xmm(pixel* src)
{
    const Line4x4 e(src);
    const __m128i l = lowpass_at<3>(e); // Lc[4 ...]
    put_row4(src, 0, _mm_srli_si128(l, 6));
    put_row4(src, 1, _mm_srli_si128(l, 4));
    put_row4(src, 2, _mm_srli_si128(l, 2));
    put_row4(src, 3, l);
}

inline void predict4x4_vl_xmm(pixel* src)
{
    const Line4x4 e(src);
    const __m128i a = average_at<8>(e), l = lowpass_at<8>(e); // Ac[8 ...], Lc[9 ...]
    put_row4(src, 0, a);
    put_row4(src, 1, l);
    put_row4(src, 2, _mm_srli_si128(a, 2));
    put_row4(src, 3, _mm_srli_si128(l, 2));
}

// Rows 2 and 3 put Lc[6] and Lc[5] before rows 0 and 1.
inline void predict4x4_vr_xmm(pixel* src)
{
    const Line4x4 e(src);
    const __m128i a = average_at<7>(e), l = lowpass_at<4>(e); // Ac[7 ...], Lc[5 ...]
    const __m128i odd = _mm_srli_si128(l, 4);               // Lc[7 ...]
    put_row4(src, 0, a);
    put_row4(src, 1, odd);
    put_row4(src, 2, _mm_or_si128(_mm_slli_si128(a, 2), _mm_srli_si128(_mm_slli_si128(l, 12), 14)));
    put_row4(src, 3, _mm_or_si128(_mm_slli_si128(odd, 2), _mm_srli_si128(_mm_slli_si128(l, 14), 14)));
}

// S = Ac[3], Lc[4], Ac[4], ..., Ac[6], Lc[7]; row 0 ends with Lc[8], Lc[9].
inline void predict4x4_hd_xmm(pixel* src)
{
    const Line4x4 e(src);
    const __m128i l = lowpass_at<3>(e); // Lc[4 ...]
    const __m128i seq = _mm_unpacklo_epi16(average_at<3>(e), l);
    put_row4(src, 0, _mm_or_si128(_mm_srli_si128(seq, 12), _mm_slli_si128(_mm_srli_si128(l, 8), 4)));
    put_row4(src, 1, _mm_srli_si128(seq, 8));
    put_row4(src, 2, _mm_srli_si128(seq, 4));
    put_row4(src, 3, seq);
}
#endif

template <class O>
inline void predict4x4_h(pixel* src)
{
    for (int y = 0; y < 4; y++)
        put_row<O, 4>(src + y * YATZ_FDEC_STRIDE, O::set1(src[y * YATZ_FDEC_STRIDE - 1]));
}

template <class O>
inline void predict4x4_dc_from_neighbours(pixel* src)
{
    const int s = YATZ_FDEC_STRIDE;
    int sum = 4;
    for (int k = 0; k < 4; k++)
        sum += src[k - s] + src[k * s - 1];
    predict_flat<O, 4>(src, sum >> 3);
}

} // namespace

// The member definitions, by lane set.
#define YATZ_X86_DEFINE_8x8_DIR(mode, sfx, O)                                         \
    void yatz_predict_8x8_##mode##_##sfx(pixel* src, pixel edge[YATZ_PRED_EDGE_SIZE])        \
    {                                                                                        \
        predict8x8_dir<O, predict_##mode<O, 8>>(src, edge);                                    \
    }
#define YATZ_X86_DEFINE_8x8_DIRS(sfx, O)                                                              \
    YATZ_X86_DEFINE_8x8_DIR(ddl, sfx, O) YATZ_X86_DEFINE_8x8_DIR(ddr, sfx, O)                \
    YATZ_X86_DEFINE_8x8_DIR(vr, sfx, O) YATZ_X86_DEFINE_8x8_DIR(hd, sfx, O)                    \
    YATZ_X86_DEFINE_8x8_DIR(vl, sfx, O) YATZ_X86_DEFINE_8x8_DIR(hu, sfx, O)
#define YATZ_X86_DEFINE_8x8(mode, Body, sfx, O)                                             \
    void yatz_predict_8x8_##mode##_##sfx(pixel* src, pixel edge[YATZ_PRED_EDGE_SIZE])        \
    {                                                                                        \
        Body<O>(src, edge);                                                                  \
    }
#define YATZ_X86_DEFINE_FILTER(sfx, Body)                                                                      \
    void yatz_predict_8x8_filter_##sfx(pixel* src, pixel edge[YATZ_PRED_EDGE_SIZE], int neighbours, int filters) \
    {                                                                                                           \
        Body(src, edge, neighbours, filters);                                                                   \
    }
// The high-depth XMM 4x4 directional members.
#define YATZ_X86_DEFINE_4x4_DIR_XMM(mode, sfx)       \
    void yatz_predict_4x4_##mode##_##sfx(pixel* src) { predict4x4_##mode##_xmm(src); }

#endif
