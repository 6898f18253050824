// The pixel sum and the sum of squares of a square block of 8 to 64, shared
// by the SSE2, AVX and XOP units (internal linkage, one copy per unit). The
// pixels are split into 16-bit lanes, even columns by masking and odd ones
// by a shift; the sums stay in eight 16-bit lanes over an 8x8 block or a
// 16x16 tile (at most 32 pixels, 8160, per lane), the squares in four 32-bit
// lanes. Larger blocks are walked as 16x16 tiles whose word sums are widened
// into 32-bit lanes after each tile, so no word lane sees more than one
// tile's pixels; a 64x64 block of 255 brings the squares to 266,342,400,
// within 32 bits.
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

// The word sums of an 8x8 or 16x16 block as four 32-bit sums of lane pairs.
inline __m128i widenWordSums(__m128i sums)
{
    return _mm_madd_epi16(sums, _mm_load_si128((const __m128i*)zorv_pw_1));
}

// The 32-bit sums and squares of an N x N block of 16x16 tiles, not yet reduced.
template<int N>
void pixelVarTileSums(const pixel* p, int stride, __m128i& sums, __m128i& squares)
{
    sums = _mm_setzero_si128(), squares = _mm_setzero_si128();
    for (int y = 0; y < N; y += 16)
        for (int x = 0; x < N; x += 16)
        {
            __m128i tileSums, tileSquares;
            pixelVarSums<16>(p + y * stride + x, stride, tileSums, tileSquares);
            sums = _mm_add_epi32(sums, widenWordSums(tileSums));
            squares = _mm_add_epi32(squares, tileSquares);
        }
}

template<int N>
uint64_t pixelVar(const pixel* p, int stride)
{
    __m128i sums, squares;
    if (N <= 16)
    {
        pixelVarSums<N>(p, stride, sums, squares);
        sums = widenWordSums(sums);
    }
    else
        pixelVarTileSums<N>(p, stride, sums, squares);
    const uint32_t sum = (uint32_t)sumLanes32(sums);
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
    }                                                                                         \
    uint64_t zorv_pixel_var_32x32_##ISA(const pixel* p, int stride)                           \
    {                                                                                         \
        return pixelVar<32>(p, stride);                                                       \
    }                                                                                         \
    uint64_t zorv_pixel_var_64x64_##ISA(const pixel* p, int stride)                           \
    {                                                                                         \
        return pixelVar<64>(p, stride);                                                       \
    }

#endif
