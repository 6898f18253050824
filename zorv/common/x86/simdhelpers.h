// Small helpers of the SSE2-level kernels, compiled into each unit that
// includes them with that unit's instruction-set flags. Everything here has
// internal linkage: an external inline function would be one symbol shared
// by all units, and the linker could hand one unit's copy, built for a higher
// set, to a caller of a lower one.
#ifndef ZORV_COMMON_X86_SIMDHELPERS_H
#define ZORV_COMMON_X86_SIMDHELPERS_H

#include <emmintrin.h>

#include <cstdint>
#include <cstring>

// Loops over registers are unrolled whole, so their arrays live in registers.
#define ZORV_UNROLL _Pragma("GCC unroll 64")

namespace zorv {
namespace {

// Exactly 8 / 4 bytes into the low lanes, the rest zero.
inline __m128i load8Bytes(const uint8_t* p)
{
    return _mm_loadl_epi64((const __m128i*)p);
}
inline __m128i load4Bytes(const uint8_t* p)
{
    int32_t v;
    memcpy(&v, p, 4);
    return _mm_cvtsi32_si128(v);
}

// In place: row r lane c becomes row c lane r (8 x 8 int16).
inline void transpose8x8(__m128i (&r)[8])
{
    __m128i t0 = _mm_unpacklo_epi16(r[0], r[1]), t1 = _mm_unpackhi_epi16(r[0], r[1]);
    __m128i t2 = _mm_unpacklo_epi16(r[2], r[3]), t3 = _mm_unpackhi_epi16(r[2], r[3]);
    __m128i t4 = _mm_unpacklo_epi16(r[4], r[5]), t5 = _mm_unpackhi_epi16(r[4], r[5]);
    __m128i t6 = _mm_unpacklo_epi16(r[6], r[7]), t7 = _mm_unpackhi_epi16(r[6], r[7]);
    __m128i u0 = _mm_unpacklo_epi32(t0, t2), u1 = _mm_unpackhi_epi32(t0, t2);
    __m128i u2 = _mm_unpacklo_epi32(t1, t3), u3 = _mm_unpackhi_epi32(t1, t3);
    __m128i u4 = _mm_unpacklo_epi32(t4, t6), u5 = _mm_unpackhi_epi32(t4, t6);
    __m128i u6 = _mm_unpacklo_epi32(t5, t7), u7 = _mm_unpackhi_epi32(t5, t7);
    r[0] = _mm_unpacklo_epi64(u0, u4);
    r[1] = _mm_unpackhi_epi64(u0, u4);
    r[2] = _mm_unpacklo_epi64(u1, u5);
    r[3] = _mm_unpackhi_epi64(u1, u5);
    r[4] = _mm_unpacklo_epi64(u2, u6);
    r[5] = _mm_unpackhi_epi64(u2, u6);
    r[6] = _mm_unpacklo_epi64(u3, u7);
    r[7] = _mm_unpackhi_epi64(u3, u7);
}

// The sum of the four int32 lanes.
inline int32_t sumLanes32(__m128i v)
{
    v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 3, 2)));
    v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(2, 3, 0, 1)));
    return _mm_cvtsi128_si32(v);
}

// The eight uint16 lanes zero-extended and added into four int32 lanes.
inline __m128i widenU16(__m128i v)
{
    const __m128i zero = _mm_setzero_si128();
    return _mm_add_epi32(_mm_unpacklo_epi16(v, zero), _mm_unpackhi_epi16(v, zero));
}

// Rounds, shifts arithmetically and packs two int32 halves into int16 with
// signed saturation: the clamp to int16 of the transforms.
template<int SHIFT>
inline __m128i roundPack(__m128i lo, __m128i hi, __m128i round)
{
    return _mm_packs_epi32(_mm_srai_epi32(_mm_add_epi32(lo, round), SHIFT),
                           _mm_srai_epi32(_mm_add_epi32(hi, round), SHIFT));
}

inline __m128i pairConstant(const int32_t (&lane)[4])
{
    return _mm_load_si128((const __m128i*)lane);
}

} // namespace
} // namespace zorv

#endif
