// The XOP operations of yatz's XOP units. An XOP unit is built twice from
// one source: for the product with -mxop, where each operation is its XOP
// instruction, and for the kernel checker with -mavx and YATZ_XOP_TWIN
// defined, where each operation is written with SSE4.1 instructions after
// the instruction's definition, so that processors without XOP run the
// unit's twin members. A unit wraps its member definitions in
// YATZ_XOP_BEGIN and YATZ_XOP_END: extern "C" in the product, the namespace
// yatz_xoptwin (C++ linkage) in the twin build, so both link into one
// program. A twin calls only helpers of internal linkage.
//
// Lanes are numbered from the least significant end.
#ifndef YATZ_COMMON_X86_XOPOPS_H
#define YATZ_COMMON_X86_XOPOPS_H

#if defined(YATZ_XOP_TWIN)
#include <smmintrin.h>
#define YATZ_XOP_BEGIN namespace yatz_xoptwin {
#define YATZ_XOP_END }
#elif defined(__XOP__)
#include <x86intrin.h>
#define YATZ_XOP_BEGIN extern "C" {
#define YATZ_XOP_END }
#else
#error "XOP units are built with -mxop, or with YATZ_XOP_TWIN as their twins"
#endif

namespace {
namespace xop {

#if defined(YATZ_XOP_TWIN)

// vphaddwq: 64-bit lane k is the sum of the signed 16-bit lanes 4k to
// 4k + 3. The pair sums of the multiply-add are exact in 32 bits; each pair
// of them is sign-extended to 64 bits and added.
inline __m128i vphaddwq(__m128i v)
{
    const __m128i pairs = _mm_madd_epi16(v, _mm_set1_epi16(1));
    return _mm_add_epi64(_mm_cvtepi32_epi64(_mm_shuffle_epi32(pairs, _MM_SHUFFLE(3, 1, 2, 0))),
                         _mm_cvtepi32_epi64(_mm_shuffle_epi32(pairs, _MM_SHUFFLE(2, 0, 3, 1))));
}

// vphadddq: 64-bit lane k is the sum of the signed 32-bit lanes 2k and
// 2k + 1, each sign-extended.
inline __m128i vphadddq(__m128i v)
{
    return _mm_add_epi64(_mm_cvtepi32_epi64(_mm_shuffle_epi32(v, _MM_SHUFFLE(3, 1, 2, 0))),
                         _mm_cvtepi32_epi64(_mm_shuffle_epi32(v, _MM_SHUFFLE(2, 0, 3, 1))));
}

// vphadduwq: 64-bit lane k is the sum of the unsigned 16-bit lanes 4k to
// 4k + 3. Zero-extended to 32 bits, the two pair sums of each group are
// added horizontally twice, then zero-extended to 64 bits.
inline __m128i vphadduwq(__m128i v)
{
    const __m128i z = _mm_setzero_si128();
    const __m128i pairs = _mm_hadd_epi32(_mm_unpacklo_epi16(v, z), _mm_unpackhi_epi16(v, z));
    return _mm_cvtepu32_epi64(_mm_hadd_epi32(pairs, pairs));
}

// vpmadcswd: 32-bit lane k is a[2k] x b[2k] + a[2k+1] x b[2k+1] + c[k]
// (signed 16-bit products, 32-bit sums that wrap, no saturation).
inline __m128i vpmadcswd(__m128i a, __m128i b, __m128i c)
{
    return _mm_add_epi32(_mm_madd_epi16(a, b), c);
}

// vpmacsww: 16-bit lane k is the low 16 bits of a[k] x b[k] + c[k] (no
// saturation).
inline __m128i vpmacsww(__m128i a, __m128i b, __m128i c)
{
    return _mm_add_epi16(_mm_mullo_epi16(a, b), c);
}

// vpmacsdd: 32-bit lane k is the low 32 bits of a[k] x b[k] + c[k] (no
// saturation).
inline __m128i vpmacsdd(__m128i a, __m128i b, __m128i c)
{
    return _mm_add_epi32(_mm_mullo_epi32(a, b), c);
}

// vpperm with one register as both sources: byte k is v[sel[k] & 15] for
// the selectors 0x00-0x1f and 0 for the selectors 0x80-0x9f (the other
// selector operations are not used by yatz's units). With both sources
// equal, bit 4 of a selector does not change the byte.
inline __m128i vpperm1(__m128i v, __m128i sel)
{
    return _mm_shuffle_epi8(v, _mm_andnot_si128(_mm_set1_epi8(0x70), sel));
}

// vpperm with two sources and the selectors 0x00-0x1f only: byte k is
// a[sel[k]] below 16, b[sel[k] - 16] from 16 on.
inline __m128i vpperm(__m128i a, __m128i b, __m128i sel)
{
    const __m128i fromB = _mm_cmpgt_epi8(sel, _mm_set1_epi8(15));
    const __m128i index = _mm_and_si128(sel, _mm_set1_epi8(15)), zero = _mm_set1_epi8((char)0x80);
    return _mm_or_si128(_mm_shuffle_epi8(a, _mm_or_si128(index, _mm_and_si128(fromB, zero))),
                        _mm_shuffle_epi8(b, _mm_or_si128(index, _mm_andnot_si128(fromB, zero))));
}

#else

inline __m128i vphaddwq(__m128i v)
{
    return _mm_haddq_epi16(v);
}

inline __m128i vphadddq(__m128i v)
{
    return _mm_haddq_epi32(v);
}

inline __m128i vphadduwq(__m128i v)
{
    return _mm_haddq_epu16(v);
}

inline __m128i vpmadcswd(__m128i a, __m128i b, __m128i c)
{
    return _mm_maddd_epi16(a, b, c);
}

inline __m128i vpmacsww(__m128i a, __m128i b, __m128i c)
{
    return _mm_macc_epi16(a, b, c);
}

inline __m128i vpmacsdd(__m128i a, __m128i b, __m128i c)
{
    return _mm_macc_epi32(a, b, c);
}

inline __m128i vpperm1(__m128i v, __m128i sel)
{
    return _mm_perm_epi8(v, v, sel);
}

inline __m128i vpperm(__m128i a, __m128i b, __m128i sel)
{
    return _mm_perm_epi8(a, b, sel);
}

#endif

} // namespace xop
} // namespace

#endif
