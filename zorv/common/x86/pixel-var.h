// The pixel sum and the sum of squares of an 8x8 or 16x16 block, shared by
// the SSE2 and the AVX unit (internal linkage, one copy per unit). The
// pixels are split into 16-bit lanes, even columns by masking and odd ones
// by a shift; the sums stay in eight 16-bit lanes (at most 32 pixels, 8160,
// per lane), the squares in four 32-bit lanes.
#ifndef ZORV_COMMON_X86_PIXEL_VAR_H
#define ZORV_COMMON_X86_PIXEL_VAR_H

#include "zorv/common/primitives.h"
#include "zorv/common/x86/simdhelpers.h"

namespace zorv {
namespace {

inline void addPixels16(__m128i v, __m128i& sums, __m128i& squares)
{
    const __m128i even = _mm_and_si128(v, _mm_load_si128((const __m128i*)zorv_pw_00ff));
    const __m128i odd = _mm_srli_epi16(v, 8);
    sums = _mm_add_epi16(sums, _mm_add_epi16(even, odd));
    squares = _mm_add_epi32(squares, _mm_add_epi32(_mm_madd_epi16(even, even), _mm_madd_epi16(odd, odd)));
}

// Low 32 bits: the pixel sum; high 32 bits: the sum of squares.
// The word sums and the 32-bit squares of the block, not yet reduced.
template<int N>
void pixelVarSums(const pixel* p, int stride, __m128i& sums, __m128i& squares)
{
    sums = _mm_setzero_si128(), squares = _mm_setzero_si128();
    for (int y = 0; y < N; y += N == 8 ? 2 : 1)
    {
        // 8 wide: rows y and y + 1 in one register.
        const __m128i v = N == 8 ? _mm_unpacklo_epi64(load8Bytes(p + y * stride), load8Bytes(p + (y + 1) * stride))
                                 : _mm_loadu_si128((const __m128i*)(p + y * stride));
        addPixels16(v, sums, squares);
    }
}

template<int N>
uint64_t pixelVar(const pixel* p, int stride)
{
    __m128i sums, squares;
    pixelVarSums<N>(p, stride, sums, squares);
    const uint32_t sum = (uint32_t)sumLanes32(_mm_madd_epi16(sums, _mm_load_si128((const __m128i*)zorv_pw_1)));
    const uint32_t sq = (uint32_t)sumLanes32(squares);
    return ((uint64_t)sq << 32) | sum;
}

} // namespace
} // namespace zorv

#define ZORV_DEFINE_VAR(ISA)                                                                  \
    uint64_t zorv_pixel_var_8x8_##ISA(const pixel* p, int stride)                             \
    {                                                                                         \
        return pixelVar<8>(p, stride);                                                        \
    }                                                                                         \
    uint64_t zorv_pixel_var_16x16_##ISA(const pixel* p, int stride)                           \
    {                                                                                         \
        return pixelVar<16>(p, stride);                                                       \
    }

#endif
