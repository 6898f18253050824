// The XOP operations of the XOP kernels, built with -mxop, each one its XOP
// instruction. (The kernel checker builds the XOP units once more against
// SIMDe, which emulates these intrinsics where the processor lacks XOP:
// tests/support/simde_members.h.)
//
// Lanes are numbered from the least significant end.
#ifndef ZORV_COMMON_X86_XOPOPS_H
#define ZORV_COMMON_X86_XOPOPS_H

#if !defined(__XOP__)
#error "XOP units are built with -mxop"
#endif
#include <x86intrin.h>

namespace zorv {
namespace {
namespace xop {

// vpperm: byte i is byte s & 31 of the 32 bytes of a (0 to 15) and b (16 to
// 31), s being byte i of the selector, changed by the operation in bits 7..5
// of s (inverted, bit-reversed, zero, all ones, the top bit spread).
inline __m128i vpperm(__m128i a, __m128i b, __m128i s)
{
    return _mm_perm_epi8(a, b, s);
}

// vphadddq: 64-bit lane k is the sum of the signed 32-bit lanes 2k and 2k+1.
inline __m128i vphadddq(__m128i v)
{
    return _mm_haddq_epi32(v);
}

// vphaddwq: 64-bit lane k is the sum of the signed 16-bit lanes 4k to 4k+3.
inline __m128i vphaddwq(__m128i v)
{
    return _mm_haddq_epi16(v);
}

// vphadduwq: 64-bit lane k is the sum of the unsigned 16-bit lanes 4k to
// 4k+3.
inline __m128i vphadduwq(__m128i v)
{
    return _mm_haddq_epu16(v);
}

} // namespace xop
} // namespace
} // namespace zorv

#endif
