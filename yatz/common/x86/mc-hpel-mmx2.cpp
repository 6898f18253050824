// The half-sample filter in MMX2 (both widths): eight bytes per step, rows
// start on 8-byte boundaries, non-temporal movntq stores. Centre sums are
// formed in 32 bits by multiply-adds of scratch word pairs, as in the
// 128-bit members.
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
// The six-tap sums of columns 0 and 2 from t, in 32 bits: the word pairs
// starting two before, at and two after each column, weighted 1,-5 / 20,20 /
// -5,1.
inline __m64 pair_taps(const int16_t* t)
{
    const __m64 outer = _mm_setr_pi16(1, -5, 1, -5), inner = _mm_set1_pi16(20), last = _mm_setr_pi16(-5, 1, -5, 1);
    return _mm_add_pi32(_mm_add_pi32(_mm_madd_pi16(load8(t - 2), outer), _mm_madd_pi16(load8(t), inner)),
                        _mm_madd_pi16(load8(t + 2), last));
}

// Four centre values (32-bit sums of t[x-2 .. x+6], plus `round`, >> 10) as
// words.
inline __m64 centre4(const int16_t* t, __m64 round)
{
    const __m64 even = _mm_srai_pi32(_mm_add_pi32(pair_taps(t), round), 10);
    const __m64 odd = _mm_srai_pi32(_mm_add_pi32(pair_taps(t + 1), round), 10);
    const __m64 halves = _mm_packs_pi32(even, odd); // e0, e1, o0, o1
    return _mm_unpacklo_pi16(halves, _mm_srli_si64(halves, 32));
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
        v[k] = load8_mmx(p + (k - 2) * pitch);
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
        v[k] = load8_mmx(p + (k - 2) * pitch);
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
