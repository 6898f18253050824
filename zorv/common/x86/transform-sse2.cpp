// The SSE2 4x4 and 8x8 transforms: straight-line stages of 16-bit pair
// multiply-adds with transposes between them, no scratch memory.
#include "zorv/common/x86/transform-steps.h"
#include "zorv/common/x86/transform.h"

namespace zorv {

void zorv_dct4_sse2(const int16_t* src, int16_t* dst, int srcStride)
{
    forward4(src, dst, srcStride, kCore4);
}

void zorv_dst4_sse2(const int16_t* src, int16_t* dst, int srcStride)
{
    forward4(src, dst, srcStride, kDst4);
}

void zorv_idct4_sse2(const int16_t* src, int16_t* dst, int dstStride)
{
    inverse4(src, dst, dstStride, kCore4);
}

void zorv_idst4_sse2(const int16_t* src, int16_t* dst, int dstStride)
{
    inverse4(src, dst, dstStride, kDst4);
}

void zorv_dct8_sse2(const int16_t* src, int16_t* dst, int srcStride)
{
    __m128i t[8], y[8];
    forward8Rows(src, srcStride, t);
    transpose8x8(t); // t[r]: row r over the coefficients
    transformStage<8, false, 256, 9>(t, kCore8, y);
    for (int v = 0; v < 8; v++)
        _mm_storeu_si128((__m128i*)(dst + 8 * v), y[v]);
}

} // namespace zorv
