// The XOP operations of yatz's XOP units, built with -mxop, each one its
// XOP instruction. A unit wraps its member definitions in YATZ_XOP_BEGIN and
// YATZ_XOP_END, which give them C linkage. (The kernel checker builds the
// units once more against SIMDe, which emulates these intrinsics where the
// processor lacks XOP: tests/support/simde_members.h.)
#ifndef YATZ_COMMON_X86_XOPOPS_H
#define YATZ_COMMON_X86_XOPOPS_H

#if !defined(__XOP__)
#error "XOP units are built with -mxop"
#endif
#include <x86intrin.h>
#define YATZ_XOP_BEGIN extern "C" {
#define YATZ_XOP_END }

// Lanes are numbered from the least significant end.
namespace {
namespace xop {

// vphaddwq: 64-bit lane k is the sum of the signed 16-bit lanes 4k to 4k + 3.
inline __m128i vphaddwq(__m128i v)
{
    return _mm_haddq_epi16(v);
}

// vphadddq: 64-bit lane k is the sum of the signed 32-bit lanes 2k and 2k + 1.
inline __m128i vphadddq(__m128i v)
{
    return _mm_haddq_epi32(v);
}

// vphadduwq: 64-bit lane k is the sum of the unsigned 16-bit lanes 4k to
// 4k + 3.
inline __m128i vphadduwq(__m128i v)
{
    return _mm_haddq_epu16(v);
}

// vpmadcswd: 32-bit lane k is a[2k] x b[2k] + a[2k+1] x b[2k+1] + c[k]
// (signed 16-bit products, 32-bit sums that wrap, no saturation).
inline __m128i vpmadcswd(__m128i a, __m128i b, __m128i c)
{
    return _mm_maddd_epi16(a, b, c);
}

// vpmacsww: 16-bit lane k is the low 16 bits of a[k] x b[k] + c[k].
inline __m128i vpmacsww(__m128i a, __m128i b, __m128i c)
{
    return _mm_macc_epi16(a, b, c);
}

// vpmacsdd: 32-bit lane k is the low 32 bits of a[k] x b[k] + c[k].
inline __m128i vpmacsdd(__m128i a, __m128i b, __m128i c)
{
    return _mm_macc_epi32(a, b, c);
}

// vpperm with one register as both sources (selectors 0x00-0x1f and
// 0x80-0x9f only: byte k is v[sel[k] & 15], or 0).
inline __m128i vpperm1(__m128i v, __m128i sel)
{
    return _mm_perm_epi8(v, v, sel);
}

// vpperm with two sources and the selectors 0x00-0x1f: byte k is a[sel[k]]
// below 16, b[sel[k] - 16] from 16 on.
inline __m128i vpperm(__m128i a, __m128i b, __m128i sel)
{
    return _mm_perm_epi8(a, b, sel);
}

} // namespace xop
} // namespace

#endif
