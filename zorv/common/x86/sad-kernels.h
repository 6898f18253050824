// The multi-candidate SAD of the SSE2 registers, shared by the units that
// name their members after their set (each has its own copy). The source
// rows are 64 bytes apart, 16-byte aligned from 12 wide on; the candidates
// share one stride and have any address; 32-bit sums, stored once at the end.
#ifndef ZORV_COMMON_X86_SAD_KERNELS_H
#define ZORV_COMMON_X86_SAD_KERNELS_H

#include "zorv/common/x86/simdhelpers.h"

namespace zorv {
namespace {

// The first n bytes all ones.
inline __m128i columnMask(int n)
{
    return n == 12 ? _mm_set_epi32(0, -1, -1, -1) : n == 8 ? _mm_set_epi32(0, 0, -1, -1) : _mm_set1_epi32(-1);
}

// Each sum is held in its register as it grows: left to itself GCC forms
// the differences of many rows first and keeps them on the stack.
//
// 8 wide: two rows packed in one register per step. Wider: 16-byte pieces
// per row; a piece past the width (12 wide: 4 columns, 24 wide: 8) is read
// whole and masked in the source and every candidate.
template<int W, int H, int N>
void sadX(const pixel* fenc, const pixel* const (&ref)[N], int stride, int32_t* res)
{
    __m128i acc[4];
    for (int k = 0; k < 4; k++)
        acc[k] = _mm_setzero_si128();
    if (W == 8)
    {
        ZORV_UNROLL
        for (int y = 0; y < H; y += 2)
        {
            const __m128i src = _mm_unpacklo_epi64(load8Bytes(fenc + 64 * y), load8Bytes(fenc + 64 * y + 64));
            ZORV_UNROLL
            for (int k = 0; k < N; k++)
            {
                const pixel* r = ref[k] + y * stride;
                const __m128i c = _mm_unpacklo_epi64(load8Bytes(r), load8Bytes(r + stride));
                acc[k] = inRegister(_mm_add_epi32(acc[k], _mm_sad_epu8(src, c)));
            }
        }
    }
    else
    {
        // Passes of 16 rows, or the whole block straight-line.
        const int pass = H % 16 ? H : 16;
        for (int y0 = 0; y0 < H; y0 += pass)
        {
            ZORV_UNROLL
            for (int r = 0; r < pass; r++)
            {
                const int y = y0 + r;
                ZORV_UNROLL
                for (int x = 0; x < W; x += 16)
                {
                    const __m128i mask = columnMask(W - x);
                    const bool partial = W - x < 16;
                    __m128i src = _mm_load_si128((const __m128i*)(fenc + 64 * y + x));
                    if (partial)
                        src = _mm_and_si128(src, mask);
                    ZORV_UNROLL
                    for (int k = 0; k < N; k++)
                    {
                        __m128i c = _mm_loadu_si128((const __m128i*)(ref[k] + y * stride + x));
                        if (partial)
                            c = _mm_and_si128(c, mask);
                        acc[k] = inRegister(_mm_add_epi32(acc[k], _mm_sad_epu8(src, c)));
                    }
                }
            }
        }
    }
    if (N == 3)
    {
        for (int k = 0; k < 3; k++)
            res[k] = _mm_cvtsi128_si32(_mm_add_epi32(acc[k], _mm_unpackhi_epi64(acc[k], acc[k])));
        return;
    }
    // Candidates 1 and 3 into the upper halves of the lanes of 0 and 2: two
    // results per 64-bit store.
    __m128i a01 = _mm_add_epi32(acc[0], _mm_slli_epi64(acc[1], 32));
    __m128i a23 = _mm_add_epi32(acc[2], _mm_slli_epi64(acc[3], 32));
    a01 = _mm_add_epi32(a01, _mm_unpackhi_epi64(a01, a01));
    a23 = _mm_add_epi32(a23, _mm_unpackhi_epi64(a23, a23));
    _mm_storel_epi64((__m128i*)res, a01);
    _mm_storel_epi64((__m128i*)(res + 2), a23);
}

} // namespace
} // namespace zorv

// The two members of one shape and set.
#define ZORV_DEFINE_SAD_X(W, H, ISA)                                                                               \
    void zorv_pixel_sad_x3_##W##x##H##_##ISA(const pixel* fenc, const pixel* r0, const pixel* r1, const pixel* r2, \
                                             int stride, int32_t* res)                                             \
    {                                                                                                              \
        const pixel* const ref[3] = { r0, r1, r2 };                                                                \
        sadX<W, H, 3>(fenc, ref, stride, res);                                                                     \
    }                                                                                                              \
    void zorv_pixel_sad_x4_##W##x##H##_##ISA(const pixel* fenc, const pixel* r0, const pixel* r1, const pixel* r2, \
                                             const pixel* r3, int stride, int32_t* res)                            \
    {                                                                                                              \
        const pixel* const ref[4] = { r0, r1, r2, r3 };                                                            \
        sadX<W, H, 4>(fenc, ref, stride, res);                                                                     \
    }

#endif
