// The rounding averages of pixel blocks, SSE2 set: the packed byte average
// (a + b + 1) >> 1 in every loop. The mmx2 loops work in 8-byte units at any
// alignment (4 bytes for the 4-wide loop and the last third of a 12-wide
// row) and empty the MMX state before they return; the 8-wide entries (in
// the entry header) hold two rows in one 16-byte vector; the 16-byte loops
// load src0 unaligned and take src1 and dst as aligned 16-byte rows. Two
// rows per pass.
#include "zorv/common/x86/pixelavg-entry.h"

#include <emmintrin.h>

#include <cstring>

namespace zorv {
namespace {

inline __m64 load8(const pixel* p)
{
    __m64 v;
    memcpy(&v, p, 8);
    return v;
}

inline void store8(pixel* p, __m64 v)
{
    memcpy(p, &v, 8);
}

inline void avg4(pixel* d, const pixel* a, const pixel* b)
{
    int32_t x, y;
    memcpy(&x, a, 4);
    memcpy(&y, b, 4);
    const int32_t r = _mm_cvtsi64_si32(_mm_avg_pu8(_mm_cvtsi32_si64(x), _mm_cvtsi32_si64(y)));
    memcpy(d, &r, 4);
}

// One row of W bytes in 8-byte units (W a multiple of 4).
template<int W>
inline void avgRowMmx(pixel* d, const pixel* a, const pixel* b)
{
    int x = 0;
    for (; x + 8 <= W; x += 8)
        store8(d + x, _mm_avg_pu8(load8(a + x), load8(b + x)));
    if (x < W)
        avg4(d + x, a + x, b + x);
}

template<int W>
void avgMmx(pixel* dst, int dstStride, const pixel* src0, int srcStride0, const pixel* src1, int srcStride1, int rows)
{
    for (; rows > 0; rows -= 2)
    {
        avgRowMmx<W>(dst, src0, src1);
        avgRowMmx<W>(dst + dstStride, src0 + srcStride0, src1 + srcStride1);
        dst += 2 * dstStride;
        src0 += 2 * srcStride0;
        src1 += 2 * srcStride1;
    }
    _mm_empty();
}

template<int W>
void avgAligned(pixel* dst, int dstStride, const pixel* src0, int srcStride0, const pixel* src1, int srcStride1,
                int rows)
{
    for (; rows > 0; rows -= 2)
    {
        for (int r = 0; r < 2; r++)
            for (int x = 0; x < W; x += 16)
                _mm_store_si128((__m128i*)(dst + r * dstStride + x),
                                _mm_avg_epu8(_mm_loadu_si128((const __m128i*)(src0 + r * srcStride0 + x)),
                                             _mm_load_si128((const __m128i*)(src1 + r * srcStride1 + x))));
        dst += 2 * dstStride;
        src0 += 2 * srcStride0;
        src1 += 2 * srcStride1;
    }
}

} // namespace

#define ZORV_DEFINE_AVG_LOOP(NAME, BODY)                                                                     \
    void NAME(pixel* dst, int dstStride, const pixel* src0, int srcStride0, const pixel* src1, int srcStride1, \
              int, int rows)                                                                                 \
    {                                                                                                        \
        BODY(dst, dstStride, src0, srcStride0, src1, srcStride1, rows);                                      \
    }
ZORV_DEFINE_AVG_LOOP(zorv_pixel_avg_w4_mmx2, avgMmx<4>)
ZORV_DEFINE_AVG_LOOP(zorv_pixel_avg_w12_mmx2, avgMmx<12>)
ZORV_DEFINE_AVG_LOOP(zorv_pixel_avg_w16_mmx2, avgMmx<16>)
ZORV_DEFINE_AVG_LOOP(zorv_pixel_avg_w24_mmx2, avgMmx<24>)
ZORV_DEFINE_AVG_LOOP(zorv_pixel_avg_w32_mmx2, avgMmx<32>)
ZORV_DEFINE_AVG_LOOP(zorv_pixel_avg_w48_mmx2, avgMmx<48>)
ZORV_DEFINE_AVG_LOOP(zorv_pixel_avg_w64_mmx2, avgMmx<64>)
ZORV_DEFINE_AVG_LOOP(zorv_pixel_avg_w16_sse2, avgAligned<16>)
ZORV_DEFINE_AVG_LOOP(zorv_pixel_avg_w32_sse2, avgAligned<32>)
ZORV_DEFINE_AVG_LOOP(zorv_pixel_avg_w48_sse2, avgAligned<48>)
ZORV_DEFINE_AVG_LOOP(zorv_pixel_avg_w64_sse2, avgAligned<64>)
#undef ZORV_DEFINE_AVG_LOOP

#define ZORV_AVG_ENTRY_SSE2(W, H) ZORV_DEFINE_AVG_ENTRY(W, H, sse2)
#define ZORV_AVG_ENTRY_MMX2(W, H) ZORV_DEFINE_AVG_ENTRY(W, H, mmx2)
ZORV_FOR_EACH_AVG_SHAPE_WIDER_THAN_4(ZORV_AVG_ENTRY_SSE2)
ZORV_FOR_EACH_AVG_SHAPE_4_WIDE(ZORV_AVG_ENTRY_MMX2)
#undef ZORV_AVG_ENTRY_MMX2
#undef ZORV_AVG_ENTRY_SSE2

} // namespace zorv
