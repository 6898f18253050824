// The half-sample filter in MMX2 (both widths): eight bytes per step, rows
// start on 8-byte boundaries, non-temporal movntq stores. Centre sums are
// formed in 32 bits, as in the 128-bit members.
#include <xmmintrin.h>

#include "yatz/common/x86/cpu.h"
#include "yatz/common/x86/mc-mmx.h"
#include "yatz/common/x86/mc.h"

namespace {

constexpr int kMargin = 16; // scratch elements before the row's t[0]
constexpr int kStep = 8 / (int)sizeof(pixel);

inline __m64 tap32(__m64 m2, __m64 m1, __m64 p0, __m64 p1, __m64 p2, __m64 p3)
{
    const __m64 a = _mm_add_pi32(m2, p3), b = _mm_add_pi32(m1, p2), c = _mm_add_pi32(p0, p1);
    const __m64 b5 = _mm_add_pi32(b, _mm_slli_pi32(b, 2));
    return _mm_add_pi32(_mm_sub_pi32(a, b5), _mm_add_pi32(_mm_slli_pi32(c, 4), _mm_slli_pi32(c, 2)));
}
inline __m64 lo32(__m64 w) { return _mm_srai_pi32(_mm_unpacklo_pi16(w, w), 16); }
inline __m64 hi32(__m64 w) { return _mm_srai_pi32(_mm_unpackhi_pi16(w, w), 16); }

// Four centre values (32-bit sums of t[x-2 .. x+6], plus `round`, >> 10) as
// words.
inline __m64 centre4(const int16_t* t, __m64 round)
{
    __m64 w[6];
    for (int k = 0; k < 6; k++)
        w[k] = load8(t + k - 2);
    const __m64 lo = tap32(lo32(w[0]), lo32(w[1]), lo32(w[2]), lo32(w[3]), lo32(w[4]), lo32(w[5]));
    const __m64 hi = tap32(hi32(w[0]), hi32(w[1]), hi32(w[2]), hi32(w[3]), hi32(w[4]), hi32(w[5]));
    return _mm_packs_pi32(_mm_srai_pi32(_mm_add_pi32(lo, round), 10), _mm_srai_pi32(_mm_add_pi32(hi, round), 10));
}

#if YATZ_BIT_DEPTH == 8

inline __m64 tap16(__m64 m2, __m64 m1, __m64 p0, __m64 p1, __m64 p2, __m64 p3)
{
    const __m64 a = _mm_add_pi16(m2, p3), b = _mm_add_pi16(m1, p2), c = _mm_add_pi16(p0, p1);
    const __m64 b5 = _mm_add_pi16(b, _mm_slli_pi16(b, 2));
    return _mm_add_pi16(_mm_sub_pi16(a, b5), _mm_add_pi16(_mm_slli_pi16(c, 4), _mm_slli_pi16(c, 2)));
}
inline __m64 round5(__m64 t) { return _mm_srai_pi16(_mm_add_pi16(t, _mm_set1_pi16(16)), 5); }

// Taps of six byte vectors at `pitch` apart; the low and high four words.
inline void taps(const pixel* p, intptr_t pitch, __m64& lo, __m64& hi)
{
    const __m64 z = _mm_setzero_si64();
    __m64 v[6];
    for (int k = 0; k < 6; k++)
        v[k] = load8(p + (k - 2) * pitch);
#define HALF(unpack) tap16(unpack(v[0], z), unpack(v[1], z), unpack(v[2], z), unpack(v[3], z), unpack(v[4], z), unpack(v[5], z))
    lo = HALF(_mm_unpacklo_pi8);
    hi = HALF(_mm_unpackhi_pi8);
#undef HALF
}

inline __m64 round5_pack(__m64 lo, __m64 hi) { return _mm_packs_pu16(round5(lo), round5(hi)); }
inline void store_t(int16_t* t, __m64 lo, __m64 hi) { store8(t, lo), store8(t + 4, hi); }
inline __m64 centre_pack(const int16_t* t)
{
    const __m64 r = _mm_set1_pi32(512);
    return _mm_packs_pu16(centre4(t, r), centre4(t + 4, r));
}

#else // yatz10: four samples per step, sums in 32 bits, scratch t - 20460.

constexpr int kBias = 20 * YATZ_PIXEL_MAX;

inline void taps(const pixel* p, intptr_t pitch, __m64& lo, __m64& hi)
{
    const __m64 z = _mm_setzero_si64();
    __m64 v[6];
    for (int k = 0; k < 6; k++)
        v[k] = load8(p + (k - 2) * pitch);
#define HALF(unpack) tap32(unpack(v[0], z), unpack(v[1], z), unpack(v[2], z), unpack(v[3], z), unpack(v[4], z), unpack(v[5], z))
    lo = HALF(_mm_unpacklo_pi16);
    hi = HALF(_mm_unpackhi_pi16);
#undef HALF
}

inline __m64 clip(__m64 w)
{
    return _mm_min_pi16(_mm_max_pi16(w, _mm_setzero_si64()), _mm_set1_pi16(YATZ_PIXEL_MAX));
}
inline __m64 round5_pack(__m64 lo, __m64 hi)
{
    const __m64 r = _mm_set1_pi32(16);
    return clip(_mm_packs_pi32(_mm_srai_pi32(_mm_add_pi32(lo, r), 5), _mm_srai_pi32(_mm_add_pi32(hi, r), 5)));
}
inline void store_t(int16_t* t, __m64 lo, __m64 hi)
{
    const __m64 b = _mm_set1_pi32(kBias);
    store8(t, _mm_packs_pi32(_mm_sub_pi32(lo, b), _mm_sub_pi32(hi, b)));
}
// The six taps sum to 32, so the bias returns as 32 x 20460.
inline __m64 centre_pack(const int16_t* t) { return clip(centre4(t, _mm_set1_pi32(512 + 32 * kBias))); }

#endif

} // namespace

extern "C" void yatz_hpel_filter_v_mmx2(pixel* dstv, pixel* src, int16_t* t, intptr_t stride, int width)
{
    for (int x = 0; x < width; x += kStep)
    {
        __m64 lo, hi;
        taps(src + x, stride, lo, hi);
        store_t(t + x, lo, hi);
        _mm_stream_pi((__m64*)(dstv + x), round5_pack(lo, hi));
    }
}

extern "C" void yatz_hpel_filter_c_mmx2(pixel* dstc, int16_t* t, int width)
{
    for (int x = 0; x < width; x += kStep)
        _mm_stream_pi((__m64*)(dstc + x), centre_pack(t + x));
}

extern "C" void yatz_hpel_filter_h_mmx2(pixel* dsth, pixel* src, int width)
{
    for (int x = 0; x < width; x += kStep)
    {
        __m64 lo, hi;
        taps(src + x, 1, lo, hi);
        _mm_stream_pi((__m64*)(dsth + x), round5_pack(lo, hi));
    }
}

extern "C" void yatz_hpel_filter_mmx2(pixel* dsth, pixel* dstv, pixel* dstc, pixel* src, intptr_t stride, int width,
                                      int height, int16_t* buf)
{
    const int r = (int)(((uintptr_t)src & 7) / sizeof(pixel));
    dsth -= r, dstv -= r, dstc -= r, src -= r;
    width += r;
    for (int y = 0; y < height; y++)
    {
        yatz_hpel_filter_v_mmx2(dstv, src, buf + kMargin, stride, width);
        yatz_hpel_filter_c_mmx2(dstc, buf + kMargin, width);
        yatz_hpel_filter_h_mmx2(dsth, src, width);
        dsth += stride, dstv += stride, dstc += stride, src += stride;
    }
    _mm_empty();
    yatz_cpu_sfence();
}
