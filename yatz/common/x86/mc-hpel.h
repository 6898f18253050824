// Bodies of the half-sample filter members in 128-bit form, shared by the
// units of the sets that build them (the encodings follow each unit's
// flags). Each wrapper moves the four planes left to the source's alignment,
// then per row runs the vertical, centre and horizontal row kernels and
// finally fences the non-temporal stores of the rows.
//
// The centre sums are formed in 32 bits: in 16 bits they wrap for
// alternating extreme columns and would leave a centre plane no decoder
// computes. Word pairs of the scratch row multiplied and added in 32 bits
// give them directly: the even columns of eight from the pairs starting two,
// zero and two columns past it (weights 1,-5 / 20,20 / -5,1), the odd columns
// from the pairs one further.
#ifndef YATZ_COMMON_X86_MC_HPEL_H
#define YATZ_COMMON_X86_MC_HPEL_H

#include "yatz/common/x86/cpu.h"
#include "yatz/common/x86/mc.h"

#include <emmintrin.h>

namespace {

// The scratch row keeps 16 elements of left margin before the row's t[0].
constexpr int kHpelMargin = 16;
// Samples per 16-byte vector.
constexpr int kHpelStep = 16 / (int)sizeof(pixel);

// a - 5b + 20c of six 32-bit lanes p-2 .. p3.
inline __m128i hpel_tap32(__m128i m2, __m128i m1, __m128i p0, __m128i p1, __m128i p2, __m128i p3)
{
    const __m128i a = _mm_add_epi32(m2, p3), b = _mm_add_epi32(m1, p2), c = _mm_add_epi32(p0, p1);
    const __m128i b5 = _mm_add_epi32(b, _mm_slli_epi32(b, 2));
    const __m128i c20 = _mm_add_epi32(_mm_slli_epi32(c, 4), _mm_slli_epi32(c, 2));
    return _mm_add_epi32(_mm_sub_epi32(a, b5), c20);
}

inline __m128i hpel_load(const void* p) { return _mm_loadu_si128((const __m128i*)p); }

// The six-tap sums of four columns, t[-2] - 5 t[-1] + 20 t[0] + 20 t[1] -
// 5 t[2] + t[3] of every second column from t, in 32 bits.
inline __m128i hpel_pair_taps(const int16_t* t)
{
    const __m128i outer = _mm_setr_epi16(1, -5, 1, -5, 1, -5, 1, -5);
    const __m128i inner = _mm_set1_epi16(20);
    const __m128i last = _mm_setr_epi16(-5, 1, -5, 1, -5, 1, -5, 1);
    return _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(hpel_load(t - 2), outer), _mm_madd_epi16(hpel_load(t), inner)),
                         _mm_madd_epi16(hpel_load(t + 2), last));
}

// Eight centre values from t[-2 .. 10]: (sum + round) >> 10, saturated to
// words, in column order.
inline __m128i hpel_centre_words(const int16_t* t, __m128i round)
{
    const __m128i even = _mm_srai_epi32(_mm_add_epi32(hpel_pair_taps(t), round), 10);
    const __m128i odd = _mm_srai_epi32(_mm_add_epi32(hpel_pair_taps(t + 1), round), 10);
    const __m128i halves = _mm_packs_epi32(even, odd); // e0..e3, o0..o3
    return _mm_unpacklo_epi16(halves, _mm_srli_si128(halves, 8));
}

#if YATZ_BIT_DEPTH == 8

// a - 5b + 20c in 16 bits (-2550 .. 10710 for bytes) of six word vectors.
inline __m128i hpel_tap16(__m128i m2, __m128i m1, __m128i p0, __m128i p1, __m128i p2, __m128i p3)
{
    const __m128i a = _mm_add_epi16(m2, p3), b = _mm_add_epi16(m1, p2), c = _mm_add_epi16(p0, p1);
    const __m128i b5 = _mm_add_epi16(b, _mm_slli_epi16(b, 2));
    const __m128i c20 = _mm_add_epi16(_mm_slli_epi16(c, 4), _mm_slli_epi16(c, 2));
    return _mm_add_epi16(_mm_sub_epi16(a, b5), c20);
}

inline __m128i hpel_round5(__m128i t) { return _mm_srai_epi16(_mm_add_epi16(t, _mm_set1_epi16(16)), 5); }

// Six byte vectors p-2 .. p3, taps over their low (lo) or high bytes.
#define HPEL_TAP_BYTES(unpack, v) \
    hpel_tap16(unpack(v[0], z), unpack(v[1], z), unpack(v[2], z), unpack(v[3], z), unpack(v[4], z), unpack(v[5], z))

inline void hpel_filter_v_row(pixel* dstv, const pixel* src, int16_t* t, intptr_t stride, int width)
{
    const __m128i z = _mm_setzero_si128();
    for (int x = 0; x < width; x += 16)
    {
        __m128i v[6];
        for (int k = 0; k < 6; k++)
            v[k] = hpel_load(src + x + (k - 2) * stride);
        const __m128i lo = HPEL_TAP_BYTES(_mm_unpacklo_epi8, v), hi = HPEL_TAP_BYTES(_mm_unpackhi_epi8, v);
        _mm_storeu_si128((__m128i*)(t + x), lo);
        _mm_storeu_si128((__m128i*)(t + x + 8), hi);
        _mm_stream_si128((__m128i*)(dstv + x), _mm_packus_epi16(hpel_round5(lo), hpel_round5(hi)));
    }
}

inline void hpel_filter_h_row(pixel* dsth, const pixel* src, int width)
{
    const __m128i z = _mm_setzero_si128();
    for (int x = 0; x < width; x += 16)
    {
        __m128i v[6];
        for (int k = 0; k < 6; k++)
            v[k] = hpel_load(src + x + k - 2);
        const __m128i lo = HPEL_TAP_BYTES(_mm_unpacklo_epi8, v), hi = HPEL_TAP_BYTES(_mm_unpackhi_epi8, v);
        _mm_stream_si128((__m128i*)(dsth + x), _mm_packus_epi16(hpel_round5(lo), hpel_round5(hi)));
    }
}
#undef HPEL_TAP_BYTES

inline void hpel_filter_c_row(pixel* dstc, const int16_t* t, int width)
{
    const __m128i r = _mm_set1_epi32(512);
    for (int x = 0; x < width; x += 16)
        _mm_stream_si128((__m128i*)(dstc + x),
                         _mm_packus_epi16(hpel_centre_words(t + x, r), hpel_centre_words(t + x + 8, r)));
}

#else // yatz10: 16-bit samples, sums in 32 bits.

// The scratch row holds t - 20460 so that t (-10230 .. 42966) fits 16 bits.
constexpr int kHpelBias = 20 * YATZ_PIXEL_MAX;

inline __m128i hpel_clip(__m128i lo, __m128i hi)
{
    const __m128i v = _mm_packs_epi32(lo, hi);
    return _mm_min_epi16(_mm_max_epi16(v, _mm_setzero_si128()), _mm_set1_epi16(YATZ_PIXEL_MAX));
}

inline __m128i hpel_round5(__m128i t) { return _mm_srai_epi32(_mm_add_epi32(t, _mm_set1_epi32(16)), 5); }

// Taps over the low or high four samples of six sample vectors.
#define HPEL_TAP_WORDS(unpack, v) \
    hpel_tap32(unpack(v[0], z), unpack(v[1], z), unpack(v[2], z), unpack(v[3], z), unpack(v[4], z), unpack(v[5], z))

inline void hpel_filter_v_row(pixel* dstv, const pixel* src, int16_t* t, intptr_t stride, int width)
{
    const __m128i z = _mm_setzero_si128(), bias = _mm_set1_epi32(kHpelBias);
    for (int x = 0; x < width; x += 8)
    {
        __m128i v[6];
        for (int k = 0; k < 6; k++)
            v[k] = hpel_load(src + x + (k - 2) * stride);
        const __m128i lo = HPEL_TAP_WORDS(_mm_unpacklo_epi16, v), hi = HPEL_TAP_WORDS(_mm_unpackhi_epi16, v);
        _mm_storeu_si128((__m128i*)(t + x), _mm_packs_epi32(_mm_sub_epi32(lo, bias), _mm_sub_epi32(hi, bias)));
        _mm_stream_si128((__m128i*)(dstv + x), hpel_clip(hpel_round5(lo), hpel_round5(hi)));
    }
}

inline void hpel_filter_h_row(pixel* dsth, const pixel* src, int width)
{
    const __m128i z = _mm_setzero_si128();
    for (int x = 0; x < width; x += 8)
    {
        __m128i v[6];
        for (int k = 0; k < 6; k++)
            v[k] = hpel_load(src + x + k - 2);
        const __m128i lo = HPEL_TAP_WORDS(_mm_unpacklo_epi16, v), hi = HPEL_TAP_WORDS(_mm_unpackhi_epi16, v);
        _mm_stream_si128((__m128i*)(dsth + x), hpel_clip(hpel_round5(lo), hpel_round5(hi)));
    }
}
#undef HPEL_TAP_WORDS

inline void hpel_filter_c_row(pixel* dstc, const int16_t* t, int width)
{
    // The six taps sum to 32, so the bias returns as 32 x 20460.
    const __m128i r = _mm_set1_epi32(512 + 32 * kHpelBias);
    const __m128i zero = _mm_setzero_si128(), max = _mm_set1_epi16(YATZ_PIXEL_MAX);
    for (int x = 0; x < width; x += 8)
        _mm_stream_si128((__m128i*)(dstc + x), _mm_min_epi16(_mm_max_epi16(hpel_centre_words(t + x, r), zero), max));
}

#endif

// The wrapper: Align is the realignment in bytes (16 or 32); the rows step
// by 16 bytes either way, which keeps the centre's reads past the last step
// inside the frame's scratch row (picture width + 80 elements, called with
// the picture width + 16).
template<int Align>
inline void hpel_filter_body(pixel* dsth, pixel* dstv, pixel* dstc, pixel* src, intptr_t stride, int width,
                             int height, int16_t* buf)
{
    const int r = (int)(((uintptr_t)src & (Align - 1)) / sizeof(pixel));
    dsth -= r;
    dstv -= r;
    dstc -= r;
    src -= r;
    width += r;
    int16_t* t = buf + kHpelMargin;
    for (int y = 0; y < height; y++)
    {
        hpel_filter_v_row(dstv, src, t, stride, width);
        hpel_filter_c_row(dstc, t, width);
        hpel_filter_h_row(dsth, src, width);
        dsth += stride;
        dstv += stride;
        dstc += stride;
        src += stride;
    }
    yatz_cpu_sfence();
}

} // namespace

// One member: its three row kernels and the wrapper.
#define YATZ_X86_HPEL_MEMBER(sfx, align)                                                                       \
    extern "C" void yatz_hpel_filter_v_##sfx(pixel* dstv, pixel* src, int16_t* t, intptr_t stride, int width) \
    {                                                                                                        \
        hpel_filter_v_row(dstv, src, t, stride, width);                                                      \
    }                                                                                                        \
    extern "C" void yatz_hpel_filter_c_##sfx(pixel* dstc, int16_t* t, int width)                             \
    {                                                                                                        \
        hpel_filter_c_row(dstc, t, width);                                                                   \
    }                                                                                                        \
    extern "C" void yatz_hpel_filter_h_##sfx(pixel* dsth, pixel* src, int width)                             \
    {                                                                                                        \
        hpel_filter_h_row(dsth, src, width);                                                                 \
    }                                                                                                        \
    extern "C" void yatz_hpel_filter_##sfx(pixel* dsth, pixel* dstv, pixel* dstc, pixel* src, intptr_t stride, \
                                           int width, int height, int16_t* buf)                              \
    {                                                                                                        \
        hpel_filter_body<align>(dsth, dstv, dstc, src, stride, width, height, buf);                          \
    }

#endif
