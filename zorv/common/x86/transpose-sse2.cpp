// Packed transposes of the 4x4 to 64x64 pixel squares, SSE2. The 8x8 step
// interleaves eight 8-byte rows as bytes, then 16-bit pairs, then 32-bit
// quads, leaving two destination rows per register. The 32x32 and 64x64
// kernels transpose 16x16 tiles, each source tile (i, j) into destination
// tile (j, i). Rows are read as 4- or 8-byte pieces, so any address and
// stride serve; nothing outside the block is read or written.
#include "zorv/common/x86/blockcopy.h"

#include "zorv/common/x86/simdhelpers.h"

namespace zorv {
namespace {

// The 8x8 block at src into destination rows dstStride apart.
inline void transposeStep8(pixel* dst, int dstStride, const pixel* src, int srcStride)
{
    __m128i r[8];
    ZORV_UNROLL
    for (int y = 0; y < 8; y++)
        r[y] = load8Bytes(src + y * srcStride);
    const __m128i a0 = _mm_unpacklo_epi8(r[0], r[1]), a1 = _mm_unpacklo_epi8(r[2], r[3]);
    const __m128i a2 = _mm_unpacklo_epi8(r[4], r[5]), a3 = _mm_unpacklo_epi8(r[6], r[7]);
    // Columns 0-3 and 4-7 of rows 0-3, then of rows 4-7: four bytes per column.
    const __m128i b0 = _mm_unpacklo_epi16(a0, a1), b1 = _mm_unpackhi_epi16(a0, a1);
    const __m128i b2 = _mm_unpacklo_epi16(a2, a3), b3 = _mm_unpackhi_epi16(a2, a3);
    const __m128i rows[4] = { _mm_unpacklo_epi32(b0, b2), _mm_unpackhi_epi32(b0, b2),
                              _mm_unpacklo_epi32(b1, b3), _mm_unpackhi_epi32(b1, b3) };
    if (dstStride == 8)
    {
        ZORV_UNROLL
        for (int k = 0; k < 4; k++)
            _mm_storeu_si128((__m128i*)(dst + 16 * k), rows[k]);
    }
    else
    {
        ZORV_UNROLL
        for (int k = 0; k < 4; k++)
            store8Bytes2(dst + 2 * k * dstStride, dstStride, rows[k]);
    }
}

// One 16x16 tile: the source's left half, then its right half.
inline void transposeTile16(pixel* dst, int dstStride, const pixel* src, int srcStride)
{
    transposeStep8(dst, dstStride, src, srcStride);
    transposeStep8(dst + 8, dstStride, src + 8 * srcStride, srcStride);
    transposeStep8(dst + 8 * dstStride, dstStride, src + 8, srcStride);
    transposeStep8(dst + 8 * dstStride + 8, dstStride, src + 8 * srcStride + 8, srcStride);
}

} // namespace

// The tile routine of the 32x32 and 64x64 kernels, kept out of line so that
// both share one copy.
__attribute__((noinline)) void zorv_transpose16_internal_sse2(pixel* dst, int dstStride, const pixel* src,
                                                              int srcStride)
{
    transposeTile16(dst, dstStride, src, srcStride);
}

void zorv_transpose4_sse2(pixel* dst, const pixel* src, int srcStride)
{
    const __m128i a0 = _mm_unpacklo_epi8(load4Bytes(src), load4Bytes(src + srcStride));
    const __m128i a1 = _mm_unpacklo_epi8(load4Bytes(src + 2 * srcStride), load4Bytes(src + 3 * srcStride));
    _mm_storeu_si128((__m128i*)dst, _mm_unpacklo_epi16(a0, a1));
}

void zorv_transpose8_sse2(pixel* dst, const pixel* src, int srcStride)
{
    transposeStep8(dst, 8, src, srcStride);
}

void zorv_transpose16_sse2(pixel* dst, const pixel* src, int srcStride)
{
    transposeTile16(dst, 16, src, srcStride);
}

// Down each source tile column in turn, which fills the destination tile
// rows in order.
void zorv_transpose32_sse2(pixel* dst, const pixel* src, int srcStride)
{
    ZORV_UNROLL
    for (int j = 0; j < 2; j++)
        ZORV_UNROLL
        for (int i = 0; i < 2; i++)
            zorv_transpose16_internal_sse2(dst + 16 * j * 32 + 16 * i, 32, src + 16 * i * srcStride + 16 * j, srcStride);
}

void zorv_transpose64_sse2(pixel* dst, const pixel* src, int srcStride)
{
    ZORV_UNROLL
    for (int j = 0; j < 4; j++)
        ZORV_UNROLL
        for (int i = 0; i < 4; i++)
            zorv_transpose16_internal_sse2(dst + 16 * j * 64 + 16 * i, 64, src + 16 * i * srcStride + 16 * j, srcStride);
}

} // namespace zorv
