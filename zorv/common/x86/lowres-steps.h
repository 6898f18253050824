// The walk shared by the half-resolution plane kernels, compiled into each
// unit with its own flags (internal linkage). Ops supplies the one-column
// shift of a 16-byte vector (`next` the vector to its right) and the split of
// two 16-byte vectors into their even and odd bytes. Each output row is made
// right to left in blocks of 32 source columns, so that every load and store
// is an aligned 16-byte access and each block takes the column right of it
// from the block before, in a register.
#ifndef ZORV_COMMON_X86_LOWRES_STEPS_H
#define ZORV_COMMON_X86_LOWRES_STEPS_H

#include "zorv/common/primitives.h"

#include <emmintrin.h>

namespace zorv {
namespace {

template<typename Ops>
inline void lowresPlanes(const pixel* src, pixel* dst0, pixel* dstH, pixel* dstV, pixel* dstHV, int srcStride,
                         int dstStride, int width, int height)
{
    const int w16 = (width + 15) & ~15;
    for (int y = height - 1; y >= 0; y--)
    {
        const pixel* r0 = src + 2 * y * srcStride;
        const pixel* r1 = r0 + srcStride;
        const pixel* r2 = r1 + srcStride;
        auto load = [](const pixel* p) { return _mm_load_si128((const __m128i*)p); };
        // The vertical averages right of the last block: only column 2 w16 is used.
        __m128i nextA = _mm_avg_epu8(load(r0 + 2 * w16), load(r1 + 2 * w16));
        __m128i nextB = _mm_avg_epu8(load(r1 + 2 * w16), load(r2 + 2 * w16));
        const int row = y * dstStride;
        for (int x = w16 - 16; x >= 0; x -= 16)
        {
            const int c = 2 * x;
            const __m128i m1 = load(r1 + c), m1h = load(r1 + c + 16);
            const __m128i a0 = _mm_avg_epu8(load(r0 + c), m1), a1 = _mm_avg_epu8(load(r0 + c + 16), m1h);
            const __m128i b0 = _mm_avg_epu8(m1, load(r2 + c)), b1 = _mm_avg_epu8(m1h, load(r2 + c + 16));
            // avg(A(c), A(c + 1)) over the 32 columns: even bytes plane 0, odd plane 1.
            const __m128i ha0 = _mm_avg_epu8(a0, Ops::shiftColumn(a0, a1));
            const __m128i ha1 = _mm_avg_epu8(a1, Ops::shiftColumn(a1, nextA));
            const __m128i hb0 = _mm_avg_epu8(b0, Ops::shiftColumn(b0, b1));
            const __m128i hb1 = _mm_avg_epu8(b1, Ops::shiftColumn(b1, nextB));
            _mm_store_si128((__m128i*)(dst0 + row + x), Ops::evenBytes(ha0, ha1));
            _mm_store_si128((__m128i*)(dstH + row + x), Ops::oddBytes(ha0, ha1));
            _mm_store_si128((__m128i*)(dstV + row + x), Ops::evenBytes(hb0, hb1));
            _mm_store_si128((__m128i*)(dstHV + row + x), Ops::oddBytes(hb0, hb1));
            nextA = a0;
            nextB = b0;
        }
    }
}

// The even / odd split by a mask of the low bytes, a word shift and packs.
struct PackSplit
{
    static __m128i evenBytes(__m128i lo, __m128i hi)
    {
        const __m128i mask = _mm_set1_epi16(0x00ff);
        return _mm_packus_epi16(_mm_and_si128(lo, mask), _mm_and_si128(hi, mask));
    }
    static __m128i oddBytes(__m128i lo, __m128i hi)
    {
        return _mm_packus_epi16(_mm_srli_epi16(lo, 8), _mm_srli_epi16(hi, 8));
    }
};

} // namespace
} // namespace zorv

#endif
