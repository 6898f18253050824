// The x86 intrinsics the members use that SIMDe (0.7.4) lacks or gets
// wrong (a wrong alias, a double rounding, an overflow of int), written from the instruction definitions, lane by lane, for the
// members the kernel checkers build against SIMDe. Each one also defines
// the intrinsic's own name, as SIMDe's native aliases do.
//
// The types are SIMDe's, which are the compiler's where the build has the
// set. Lanes are numbered from the least significant end. A masked load or store
// touches only the selected lanes' memory, as the instruction does (fault
// suppression): the checkers place buffers at guard pages.
#ifndef TESTS_SUPPORT_SIMDE_MISSING_H
#define TESTS_SUPPORT_SIMDE_MISSING_H

#include <simde/x86/avx512.h>

#include <cmath>
#include <cstdint>
#include <climits>
#include <cstring>

// Internal linkage: no object holds a copy another one could take.
namespace simdemissing {
namespace {

template <class T, int N>
struct Lanes
{
    T v[N];
};

template <class T, int N, class V>
inline Lanes<T, N> lanes(V x)
{
    static_assert(sizeof(V) == sizeof(T) * N, "lane count");
    Lanes<T, N> l;
    memcpy(l.v, &x, sizeof(x));
    return l;
}

template <class V, class T, int N>
inline V vector(const Lanes<T, N>& l)
{
    static_assert(sizeof(V) == sizeof(T) * N, "lane count");
    V x;
    memcpy(&x, l.v, sizeof(x));
    return x;
}

// vpmovzxbw zmm: the 32 bytes zero-extended to words.
inline simde__m512i mm512_cvtepu8_epi16(simde__m256i a)
{
    const auto in = lanes<uint8_t, 32>(a);
    Lanes<uint16_t, 32> r;
    for (int i = 0; i < 32; i++)
        r.v[i] = in.v[i];
    return vector<simde__m512i>(r);
}

// vpmovzxwd zmm{k}{z}: the 16 words zero-extended to doublewords, lanes
// outside k zero.
inline simde__m512i mm512_maskz_cvtepu16_epi32(simde__mmask16 k, simde__m256i a)
{
    const auto in = lanes<uint16_t, 16>(a);
    Lanes<uint32_t, 16> r;
    for (int i = 0; i < 16; i++)
        r.v[i] = (k >> i & 1) ? in.v[i] : 0;
    return vector<simde__m512i>(r);
}

// vpmovsxwd zmm{k}{z}: the 16 words sign-extended to doublewords, lanes
// outside k zero.
inline simde__m512i mm512_maskz_cvtepi16_epi32(simde__mmask16 k, simde__m256i a)
{
    const auto in = lanes<int16_t, 16>(a);
    Lanes<int32_t, 16> r;
    for (int i = 0; i < 16; i++)
        r.v[i] = (k >> i & 1) ? in.v[i] : 0;
    return vector<simde__m512i>(r);
}

// vpmovdw ymm{k}{z}: each doubleword truncated to its low word, lanes outside
// k zero.
inline simde__m256i mm512_maskz_cvtepi32_epi16(simde__mmask16 k, simde__m512i a)
{
    const auto in = lanes<uint32_t, 16>(a);
    Lanes<uint16_t, 16> r;
    for (int i = 0; i < 16; i++)
        r.v[i] = (k >> i & 1) ? (uint16_t)in.v[i] : 0;
    return vector<simde__m256i>(r);
}

// vcvtdq2ps zmm{k}{z}: each signed doubleword to single precision, rounded
// to nearest even (the default rounding), lanes outside k zero.
inline simde__m512 mm512_maskz_cvtepi32_ps(simde__mmask16 k, simde__m512i a)
{
    const auto in = lanes<int32_t, 16>(a);
    Lanes<float, 16> r;
    for (int i = 0; i < 16; i++)
        r.v[i] = (k >> i & 1) ? (float)in.v[i] : 0.0f;
    return vector<simde__m512>(r);
}

// vcvtps2dq zmm{k}{z}: each single to a signed doubleword, rounded to
// nearest even (the default rounding); NaN and values outside the range
// give 0x80000000 (the integer indefinite). Lanes outside k zero.
inline simde__m512i mm512_maskz_cvtps_epi32(simde__mmask16 k, simde__m512 a)
{
    const auto in = lanes<float, 16>(a);
    Lanes<int32_t, 16> r;
    for (int i = 0; i < 16; i++) {
        const float x = in.v[i];
        r.v[i] = !(k >> i & 1) ? 0 : x >= -2147483648.0f && x < 2147483648.0f ? (int32_t)std::nearbyint(x) : INT32_MIN;
    }
    return vector<simde__m512i>(r);
}

// vpsrld zmm{k}{z}, imm: each doubleword shifted right logically; counts
// above 31 give 0. Lanes outside k zero.
inline simde__m512i mm512_maskz_srli_epi32(simde__mmask16 k, simde__m512i a, unsigned count)
{
    const auto in = lanes<uint32_t, 16>(a);
    Lanes<uint32_t, 16> r;
    for (int i = 0; i < 16; i++)
        r.v[i] = (k >> i & 1) && count < 32 ? in.v[i] >> count : 0;
    return vector<simde__m512i>(r);
}

// vpsrad zmm{k}{z}, xmm: each doubleword shifted right arithmetically by
// the count in the low quadword of `count`; counts above 31 fill with the
// sign. Lanes outside k zero.
inline simde__m512i mm512_maskz_sra_epi32(simde__mmask16 k, simde__m512i a, simde__m128i count)
{
    const auto in = lanes<int32_t, 16>(a);
    const uint64_t n = lanes<uint64_t, 2>(count).v[0];
    const int s = n > 31 ? 31 : (int)n;
    Lanes<int32_t, 16> r;
    for (int i = 0; i < 16; i++)
        r.v[i] = (k >> i & 1) ? (in.v[i] < 0 ? ~(~in.v[i] >> s) : in.v[i] >> s) : 0;
    return vector<simde__m512i>(r);
}

// vptestmw / vptestmd: bit i of the mask is set where lane i of a AND b is
// not zero.
template <class T, int N, class V>
inline uint32_t testMask(V a, V b)
{
    const auto x = lanes<T, N>(a), y = lanes<T, N>(b);
    uint32_t k = 0;
    for (int i = 0; i < N; i++)
        k |= (uint32_t)((x.v[i] & y.v[i]) != 0) << i;
    return k;
}

inline simde__mmask8 mm_test_epi16_mask(simde__m128i a, simde__m128i b)
{
    return (simde__mmask8)testMask<uint16_t, 8>(a, b);
}

inline simde__mmask8 mm_test_epi32_mask(simde__m128i a, simde__m128i b)
{
    return (simde__mmask8)testMask<uint32_t, 4>(a, b);
}

inline simde__mmask16 mm256_test_epi16_mask(simde__m256i a, simde__m256i b)
{
    return (simde__mmask16)testMask<uint16_t, 16>(a, b);
}

// vpcmpgtw -> k: bit i set where signed word i of a is greater than that
// of b.
inline simde__mmask16 mm256_cmpgt_epi16_mask(simde__m256i a, simde__m256i b)
{
    const auto x = lanes<int16_t, 16>(a), y = lanes<int16_t, 16>(b);
    uint32_t k = 0;
    for (int i = 0; i < 16; i++)
        k |= (uint32_t)(x.v[i] > y.v[i]) << i;
    return (simde__mmask16)k;
}

inline simde__mmask32 mm512_cmpgt_epi16_mask(simde__m512i a, simde__m512i b)
{
    const auto x = lanes<int16_t, 32>(a), y = lanes<int16_t, 32>(b);
    uint32_t k = 0;
    for (int i = 0; i < 32; i++)
        k |= (uint32_t)(x.v[i] > y.v[i]) << i;
    return k;
}

// vpmaddwd zmm: doubleword i is a[2i] x b[2i] + a[2i+1] x b[2i+1] of the
// signed words, the sum wrapping to 32 bits (both products -32768 x -32768
// give 0x80000000).
inline simde__m512i mm512_madd_epi16(simde__m512i a, simde__m512i b)
{
    const auto x = lanes<int16_t, 32>(a), y = lanes<int16_t, 32>(b);
    Lanes<uint32_t, 16> r;
    for (int i = 0; i < 16; i++)
        r.v[i] = (uint32_t)(x.v[2 * i] * y.v[2 * i]) + (uint32_t)(x.v[2 * i + 1] * y.v[2 * i + 1]);
    return vector<simde__m512i>(r);
}

// vpmulld zmm: the low 32 bits of each product (SIMDe multiplies the lanes
// as int, which overflows).
inline simde__m512i mm512_mullo_epi32(simde__m512i a, simde__m512i b)
{
    const auto x = lanes<uint32_t, 16>(a), y = lanes<uint32_t, 16>(b);
    Lanes<uint32_t, 16> r;
    for (int i = 0; i < 16; i++)
        r.v[i] = x.v[i] * y.v[i];
    return vector<simde__m512i>(r);
}

// XOP vpmacsdd: the low 32 bits of a[k] x b[k] + c[k]; vpmadcswd:
// a[2k] x b[2k] + a[2k+1] x b[2k+1] + c[k] of the signed words, wrapping to
// 32 bits (SIMDe computes both in int, which overflows).
inline simde__m128i mm_macc_epi32(simde__m128i a, simde__m128i b, simde__m128i c)
{
    const auto x = lanes<uint32_t, 4>(a), y = lanes<uint32_t, 4>(b), z = lanes<uint32_t, 4>(c);
    Lanes<uint32_t, 4> r;
    for (int i = 0; i < 4; i++)
        r.v[i] = x.v[i] * y.v[i] + z.v[i];
    return vector<simde__m128i>(r);
}

inline simde__m128i mm_maddd_epi16(simde__m128i a, simde__m128i b, simde__m128i c)
{
    const auto x = lanes<int16_t, 8>(a), y = lanes<int16_t, 8>(b);
    const auto z = lanes<uint32_t, 4>(c);
    Lanes<uint32_t, 4> r;
    for (int i = 0; i < 4; i++)
        r.v[i] = (uint32_t)(x.v[2 * i] * y.v[2 * i]) + (uint32_t)(x.v[2 * i + 1] * y.v[2 * i + 1]) + z.v[i];
    return vector<simde__m128i>(r);
}

// vmovdqu32 zmm{k}{z}, m512: the selected doublewords loaded, the others
// zero; memory of unselected lanes is not read.
inline simde__m512i mm512_maskz_loadu_epi32(simde__mmask16 k, const void* p)
{
    Lanes<uint32_t, 16> r;
    for (int i = 0; i < 16; i++)
        if (k >> i & 1)
            memcpy(&r.v[i], (const char*)p + 4 * i, 4);
        else
            r.v[i] = 0;
    return vector<simde__m512i>(r);
}

// vmovdqu32 m512{k}, zmm: the selected doublewords stored; memory of the
// others is not touched.
inline void mm512_mask_storeu_epi32(void* p, simde__mmask16 k, simde__m512i a)
{
    const auto in = lanes<uint32_t, 16>(a);
    for (int i = 0; i < 16; i++)
        if (k >> i & 1)
            memcpy((char*)p + 4 * i, &in.v[i], 4);
}

// FMA4 vfmaddps / vfnmaddps: a x b + c and -(a x b) + c, rounded once
// (fmaf is exact before its one rounding).
inline simde__m128 mm_macc_ps(simde__m128 a, simde__m128 b, simde__m128 c)
{
    const auto x = lanes<float, 4>(a), y = lanes<float, 4>(b), z = lanes<float, 4>(c);
    Lanes<float, 4> r;
    for (int i = 0; i < 4; i++)
        r.v[i] = std::fma(x.v[i], y.v[i], z.v[i]);
    return vector<simde__m128>(r);
}

inline simde__m128 mm_nmacc_ps(simde__m128 a, simde__m128 b, simde__m128 c)
{
    const auto x = lanes<float, 4>(a), y = lanes<float, 4>(b), z = lanes<float, 4>(c);
    Lanes<float, 4> r;
    for (int i = 0; i < 4; i++)
        r.v[i] = std::fma(-x.v[i], y.v[i], z.v[i]);
    return vector<simde__m128>(r);
}

// vfmadd...ps zmm: a x b + c rounded once (SIMDe rounds the product and
// the sum separately where the processor has no FMA).
inline simde__m512 mm512_fmadd_ps(simde__m512 a, simde__m512 b, simde__m512 c)
{
    const auto x = lanes<float, 16>(a), y = lanes<float, 16>(b), z = lanes<float, 16>(c);
    Lanes<float, 16> r;
    for (int i = 0; i < 16; i++)
        r.v[i] = std::fma(x.v[i], y.v[i], z.v[i]);
    return vector<simde__m512>(r);
}

} // namespace
} // namespace simdemissing

#undef _mm512_cvtepu8_epi16
#define _mm512_cvtepu8_epi16(a) simdemissing::mm512_cvtepu8_epi16(a)
#undef _mm512_maskz_cvtepu16_epi32
#define _mm512_maskz_cvtepu16_epi32(k, a) simdemissing::mm512_maskz_cvtepu16_epi32(k, a)
#undef _mm512_maskz_cvtepi16_epi32
#define _mm512_maskz_cvtepi16_epi32(k, a) simdemissing::mm512_maskz_cvtepi16_epi32(k, a)
#undef _mm512_maskz_cvtps_epi32
#define _mm512_maskz_cvtps_epi32(k, a) simdemissing::mm512_maskz_cvtps_epi32(k, a)
#undef _mm512_cmpgt_epi16_mask
#define _mm512_cmpgt_epi16_mask(a, b) simdemissing::mm512_cmpgt_epi16_mask(a, b)
#undef _mm512_maskz_cvtepi32_epi16
#define _mm512_maskz_cvtepi32_epi16(k, a) simdemissing::mm512_maskz_cvtepi32_epi16(k, a)
#undef _mm512_maskz_cvtepi32_ps
#define _mm512_maskz_cvtepi32_ps(k, a) simdemissing::mm512_maskz_cvtepi32_ps(k, a)
#undef _mm512_maskz_srli_epi32
#define _mm512_maskz_srli_epi32(k, a, n) simdemissing::mm512_maskz_srli_epi32(k, a, n)
#undef _mm512_maskz_sra_epi32
#define _mm512_maskz_sra_epi32(k, a, n) simdemissing::mm512_maskz_sra_epi32(k, a, n)
#undef _mm_test_epi16_mask
#define _mm_test_epi16_mask(a, b) simdemissing::mm_test_epi16_mask(a, b)
#undef _mm_test_epi32_mask
#define _mm_test_epi32_mask(a, b) simdemissing::mm_test_epi32_mask(a, b)
#undef _mm256_test_epi16_mask
#define _mm256_test_epi16_mask(a, b) simdemissing::mm256_test_epi16_mask(a, b)
#undef _mm256_cmpgt_epi16_mask
#define _mm256_cmpgt_epi16_mask(a, b) simdemissing::mm256_cmpgt_epi16_mask(a, b)
// SIMDe's alias of this one takes four arguments.
#undef _mm512_madd_epi16
#define _mm512_madd_epi16(a, b) simdemissing::mm512_madd_epi16(a, b)
#undef _mm512_mullo_epi32
#define _mm512_mullo_epi32(a, b) simdemissing::mm512_mullo_epi32(a, b)
#undef _mm_macc_epi32
#define _mm_macc_epi32(a, b, c) simdemissing::mm_macc_epi32(a, b, c)
#undef _mm_maddd_epi16
#define _mm_maddd_epi16(a, b, c) simdemissing::mm_maddd_epi16(a, b, c)
#undef _mm512_maskz_loadu_epi32
#define _mm512_maskz_loadu_epi32(k, p) simdemissing::mm512_maskz_loadu_epi32(k, p)
#undef _mm512_mask_storeu_epi32
#define _mm512_mask_storeu_epi32(p, k, a) simdemissing::mm512_mask_storeu_epi32(p, k, a)
#undef _mm512_fmadd_ps
#define _mm512_fmadd_ps(a, b, c) simdemissing::mm512_fmadd_ps(a, b, c)
#undef _mm_macc_ps
#define _mm_macc_ps(a, b, c) simdemissing::mm_macc_ps(a, b, c)
#undef _mm_nmacc_ps
#define _mm_nmacc_ps(a, b, c) simdemissing::mm_nmacc_ps(a, b, c)

#endif
