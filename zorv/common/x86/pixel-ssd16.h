// Sums of squares over square blocks of 16-bit values: the difference of two
// blocks (sse_ss, SSE2, SSE4.1 and AVX units) and the energy of one (ssd_s,
// SSE2 unit). Internal linkage, one copy per including unit. Differences
// wrap at 16 bits; pmaddwd pairs two squares per 32-bit lane, and its one
// overflow, two -32768 terms, gives the bit pattern of 2^31, which is the
// pair's exact sum read as unsigned.
#ifndef ZORV_COMMON_X86_PIXEL_SSD16_H
#define ZORV_COMMON_X86_PIXEL_SSD16_H

#include "zorv/common/primitives.h"
#include "zorv/common/x86/simdhelpers.h"

namespace zorv {
namespace {

inline __m128i load16(const int16_t* p)
{
    return _mm_loadu_si128((const __m128i*)p);
}
inline __m128i load8(const int16_t* p)
{
    return _mm_loadl_epi64((const __m128i*)p);
}
inline __m128i squaredDiff(__m128i a, __m128i b)
{
    const __m128i d = _mm_sub_epi16(a, b);
    return _mm_madd_epi16(d, d);
}

// 8 wide and up: groups of four rows (8 wide) or two rows (wider), every
// 16-byte piece into the one accumulator in row order.
template<int N>
uint32_t sseInt16(const int16_t* a, int strideA, const int16_t* b, int strideB)
{
    static_assert(N >= 8, "the 4x4 member has its own reduction");
    constexpr int rowsPerGroup = N == 8 ? 4 : 2;
    __m128i acc = _mm_setzero_si128();
    for (int g = 0; g < N / rowsPerGroup; g++, a += rowsPerGroup * strideA, b += rowsPerGroup * strideB)
        ZORV_UNROLL for (int r = 0; r < rowsPerGroup; r++)
            ZORV_UNROLL for (int x = 0; x < N; x += 8)
                acc = _mm_add_epi32(acc, squaredDiff(load16(a + r * strideA + x), load16(b + r * strideB + x)));
    return (uint32_t)sumLanes32(acc);
}

// 4x4: 8-byte rows, two live lanes.
inline __m128i sseInt16Rows4x4(const int16_t* a, int strideA, const int16_t* b, int strideB)
{
    __m128i acc = _mm_setzero_si128();
    ZORV_UNROLL for (int r = 0; r < 4; r++)
        acc = _mm_add_epi32(acc, squaredDiff(load8(a + r * strideA), load8(b + r * strideB)));
    return acc;
}

// Energy of one block, 8 wide and up: groups of four loads added pairwise
// ((first + second) + (third + fourth)), each group's sum into the
// accumulator; a group is four rows at 8 wide, two rows at 16, one at 32.
template<int N>
uint32_t ssdInt16(const int16_t* p, int stride)
{
    static_assert(N >= 8 && N <= 32, "4x4 packs two rows per register; 64x64 stays portable");
    constexpr int rowsPerGroup = 32 / N;
    __m128i acc = _mm_setzero_si128();
    for (int y = 0; y < N; y += rowsPerGroup, p += rowsPerGroup * stride)
    {
        __m128i sq[4];
        ZORV_UNROLL for (int i = 0; i < 4; i++)
        {
            const __m128i v = inRegister(load16(p + (i * 8 / N) * stride + (i * 8) % N));
            sq[i] = _mm_madd_epi16(v, v);
        }
        acc = _mm_add_epi32(acc, _mm_add_epi32(_mm_add_epi32(sq[0], sq[1]), _mm_add_epi32(sq[2], sq[3])));
    }
    return (uint32_t)sumLanes32(acc);
}

// Energy of a 4x4 block: rows 0 and 1 in one register, rows 2 and 3 in another.
inline uint32_t ssdInt16_4x4(const int16_t* p, int stride)
{
    const __m128i lo = _mm_unpacklo_epi64(load8(p), load8(p + stride));
    const __m128i hi = _mm_unpacklo_epi64(load8(p + 2 * stride), load8(p + 3 * stride));
    return (uint32_t)sumLanes32(_mm_add_epi32(_mm_madd_epi16(lo, lo), _mm_madd_epi16(hi, hi)));
}

} // namespace
} // namespace zorv

#define ZORV_DEFINE_SSE_SS_N(N, ISA)                                                                   \
    uint32_t zorv_pixel_ssd_ss_##N##x##N##_##ISA(const int16_t* a, int strideA, const int16_t* b,     \
                                                 int strideB)                                         \
    {                                                                                                 \
        return sseInt16<N>(a, strideA, b, strideB);                                                   \
    }
// 8x8 to 64x64; the 4x4 member of each unit has its own reduction.
#define ZORV_DEFINE_SSE_SS(ISA) \
    ZORV_DEFINE_SSE_SS_N(8, ISA) ZORV_DEFINE_SSE_SS_N(16, ISA) ZORV_DEFINE_SSE_SS_N(32, ISA) ZORV_DEFINE_SSE_SS_N(64, ISA)

// 4x4 with a horizontal add of the two live lanes.
#define ZORV_DEFINE_SSE_SS_4x4_HADD(ISA)                                                            \
    uint32_t zorv_pixel_ssd_ss_4x4_##ISA(const int16_t* a, int strideA, const int16_t* b, int strideB) \
    {                                                                                              \
        return (uint32_t)_mm_cvtsi128_si32(_mm_hadd_epi32(sseInt16Rows4x4(a, strideA, b, strideB),    \
                                                          _mm_setzero_si128()));                   \
    }

#endif
