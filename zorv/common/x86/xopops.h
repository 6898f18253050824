// The XOP operations of the XOP kernels. An XOP unit is built twice from one
// source: for the product with -mxop, where each operation is its XOP
// instruction, and for the tests with -mavx and ZORV_XOP_TWIN defined, where
// each operation is written with SSE4.1 instructions after the instruction's
// definition, so that the unit's twin kernels run on processors without XOP
// (gcc declares the XOP intrinsics itself, so the twin cannot take their
// names). The unit wraps its external definitions in ZORV_XOP_BEGIN and
// ZORV_XOP_END: the twin build moves them into the nested namespace xoptwin,
// so both builds link into one program. A twin calls only twins and helpers
// of internal linkage: a call to a name declared outside xoptwin would reach
// the XOP build.
//
// Lanes are numbered from the least significant end.
#ifndef ZORV_COMMON_X86_XOPOPS_H
#define ZORV_COMMON_X86_XOPOPS_H

#if defined(ZORV_XOP_TWIN)
#include <smmintrin.h>
#define ZORV_XOP_BEGIN namespace xoptwin {
#define ZORV_XOP_END }
#elif defined(__XOP__)
#include <x86intrin.h>
#define ZORV_XOP_BEGIN
#define ZORV_XOP_END
#else
#error "XOP units are built with -mxop, or with ZORV_XOP_TWIN as their twins"
#endif

namespace zorv {
namespace {
namespace xop {

#if defined(ZORV_XOP_TWIN)

// vpperm: byte i of the result is byte s & 31 of the 32 bytes of a (0 to 15)
// and b (16 to 31), s being byte i of the selector, then changed by the
// operation in bits 7..5 of s: 0 as it is, 1 inverted, 2 bit-reversed,
// 3 bit-reversed and inverted, 4 zero, 5 all ones, 6 its top bit in every
// bit, 7 that inverted. Bit 5 inverts whatever bits 7..6 give.
inline __m128i vpperm(__m128i a, __m128i b, __m128i s)
{
    const __m128i low4 = _mm_set1_epi8(15);
    const __m128i index = _mm_and_si128(s, low4);
    const auto bitSet = [&](int bit) {
        const __m128i m = _mm_set1_epi8((char)bit);
        return _mm_cmpeq_epi8(_mm_and_si128(s, m), m);
    };
    const __m128i x = _mm_blendv_epi8(_mm_shuffle_epi8(a, index), _mm_shuffle_epi8(b, index), bitSet(0x10));
    const __m128i nibbleReversed = _mm_setr_epi8(0x0, 0x8, 0x4, 0xc, 0x2, 0xa, 0x6, 0xe, 0x1, 0x9, 0x5, 0xd, 0x3,
                                                 0xb, 0x7, 0xf);
    // Each nibble reversed is at most 15, so the 16-bit shift keeps it in its byte.
    const __m128i reversed =
        _mm_or_si128(_mm_slli_epi16(_mm_shuffle_epi8(nibbleReversed, _mm_and_si128(x, low4)), 4),
                     _mm_shuffle_epi8(nibbleReversed, _mm_and_si128(_mm_srli_epi16(x, 4), low4)));
    const __m128i sign = _mm_cmplt_epi8(x, _mm_setzero_si128());
    const __m128i bit6 = bitSet(0x40);
    const __m128i byOp = _mm_blendv_epi8(_mm_blendv_epi8(x, reversed, bit6),
                                         _mm_and_si128(sign, bit6), bitSet(0x80));
    return _mm_xor_si128(byOp, bitSet(0x20));
}

// vphadddq: 64-bit lane k is the sum of the signed 32-bit lanes 2k and 2k+1.
inline __m128i vphadddq(__m128i v)
{
    return _mm_add_epi64(_mm_cvtepi32_epi64(_mm_shuffle_epi32(v, _MM_SHUFFLE(3, 1, 2, 0))),
                         _mm_cvtepi32_epi64(_mm_shuffle_epi32(v, _MM_SHUFFLE(2, 0, 3, 1))));
}

// vphaddwq: 64-bit lane k is the sum of the signed 16-bit lanes 4k to 4k+3.
// The pair sums of the multiply-add are exact in 32 bits.
inline __m128i vphaddwq(__m128i v)
{
    return vphadddq(_mm_madd_epi16(v, _mm_set1_epi16(1)));
}

// vphadduwq: 64-bit lane k is the sum of the unsigned 16-bit lanes 4k to
// 4k+3 (the pair sums fit 17 bits).
inline __m128i vphadduwq(__m128i v)
{
    const __m128i low16 = _mm_set1_epi32(0xffff);
    const __m128i pairs = _mm_add_epi32(_mm_and_si128(v, low16), _mm_srli_epi32(v, 16));
    return _mm_add_epi64(_mm_and_si128(pairs, _mm_set_epi32(0, -1, 0, -1)), _mm_srli_epi64(pairs, 32));
}

#else

inline __m128i vpperm(__m128i a, __m128i b, __m128i s)
{
    return _mm_perm_epi8(a, b, s);
}

inline __m128i vphadddq(__m128i v)
{
    return _mm_haddq_epi32(v);
}

inline __m128i vphaddwq(__m128i v)
{
    return _mm_haddq_epi16(v);
}

inline __m128i vphadduwq(__m128i v)
{
    return _mm_haddq_epu16(v);
}

#endif

} // namespace xop
} // namespace
} // namespace zorv

#endif
