// Two-source averages on the MMX registers (pavgb / pavgw), their
// cache-line-split forms, the prefetch hints and the MMX2 luma wrappers.
#include "yatz/common/x86/mc-luma.h"

#include "yatz/common/x86/mc-mmx.h"

#include <xmmintrin.h>

#include <cstring>

namespace {

// Averages two blocks sample by sample, rounding up as (a + b + 1) >> 1, and issues cache hints
// for picture rows. In the 8-bit build the split members first ask plain_serves whether ordinary
// unaligned loads will do, and otherwise rebuild each group from aligned words with split_load.
// The finished members go into tables indexed by width >> 2, which the luma macros bind to the MMX
// copy table. Both sources advance by one shared stride, counted in samples.
inline __m64 avg(__m64 a, __m64 b)
{
#if YATZ_BIT_DEPTH == 8
    return _mm_avg_pu8(a, b);
#else
    return _mm_avg_pu16(a, b);
#endif
}

// BYTES per row: whole 8-byte groups, then a 4-byte tail; H > 0: a fixed
// height, the loop straight code.
template<int BYTES, int H = 0>
inline void avg2_rows(pixel* dst, intptr_t i_dst, const pixel* src1, intptr_t i_src, const pixel* src2, int height)
{
    if (H == 0) {
        if (height == 16)
            return avg2_rows<BYTES, 16>(dst, i_dst, src1, i_src, src2, 16);
        if (height == 8)
            return avg2_rows<BYTES, 8>(dst, i_dst, src1, i_src, src2, 8);
        if (height == 4)
            return avg2_rows<BYTES, 4>(dst, i_dst, src1, i_src, src2, 4);
    }
    #pragma GCC unroll 16
    for (int y = 0; y < (H ? H : height); y++, dst += i_dst, src1 += i_src, src2 += i_src) {
        const uint8_t* a = (const uint8_t*)src1;
        const uint8_t* b = (const uint8_t*)src2;
        uint8_t* d = (uint8_t*)dst;
        #pragma GCC unroll 8
        for (int i = 0; i + 8 <= BYTES; i += 8)
            store8(d + i, avg(load8(a + i), load8(b + i)));
        // For 20 bytes the loop above covers 0 to 15 and BYTES & ~7 = 16 places the tail; for 12
        // the tail is at 8; for 4 the loop does nothing and the tail starts at 0.
        if (BYTES & 4)
            store4(d + (BYTES & ~7), avg(load4(a + (BYTES & ~7)), load4(b + (BYTES & ~7))));
    }
}

#if YATZ_BIT_DEPTH == 8

// `n` bytes at p (n <= 8) rebuilt from the aligned 8-byte words holding
// them; the upper word is read only when the bytes reach into it.
inline __m64 split_load(const uint8_t* p, int n)
{
    const uintptr_t a = (uintptr_t)p;
    const uint8_t* base = (const uint8_t*)(a & ~(uintptr_t)7);
    // At offset 5 with n = 8 the shift is 40 bits: the lower word supplies 3 bytes, and the upper
    // word, moved left by 24 bits, supplies the other 5.
    const int shift = (int)(a & 7) * 8;
    __m64 v = _mm_srl_si64(load8(base), _mm_cvtsi32_si64(shift));
    // An aligned p with n = 8 gives exactly 8, as does offset 4 with n = 4, so neither touches the
    // next word.
    if ((int)(a & 7) + n > 8)
        v = _mm_or_si64(v, _mm_sll_si64(load8(base + 8), _mm_cvtsi32_si64(64 - shift)));
    return v;
}

// The split loop: BYTES written per row (8, 16 or 20), one row per step.
template<int BYTES>
void avg2_split(pixel* dst, intptr_t i_dst, const pixel* src1, intptr_t i_src, const pixel* src2, int height)
{
    for (int y = 0; y < height; y++, dst += i_dst, src1 += i_src, src2 += i_src) {
        #pragma GCC unroll 4
        // Aligned 8-byte words cannot straddle a 32- or 64-byte line. The 12-wide members pass
        // BYTES = 16, so their destination rows need 16 writable bytes.
        for (int i = 0; i + 8 <= BYTES; i += 8)
            store8(dst + i, avg(split_load(src1 + i, 8), split_load(src2 + i, 8)));
        // Of the row sizes used here only 20 has this bit set, which is why the tail offset can be
        // the constant 16.
        if (BYTES & 4)
            store4(dst + 16, avg(split_load(src1 + 16, 4), split_load(src2 + 16, 4)));
    }
}

// Whether the plain member serves: the first row of source 1 does not
// cross a line, or both sources are 8-byte aligned. Its rows are then run
// in place, not called: for a small block a second call costs about as
// much as the averaging.
template<int W, int LINE>
inline bool plain_serves(const pixel* src1, const pixel* src2)
{
    const int p = (int)((uintptr_t)src1 & (LINE - 1));
    // Only source 1 is measured, and the limits leave room for source 2 to sit one byte further
    // on. With 32-byte lines and W = 16, p = 15 passes: source 1 covers bytes 15 to 30 and source
    // 2 then 16 to 31.
    const bool fits = W == 8 ? p < LINE - 8 : W == 12 ? p <= LINE - 16 : W == 16 ? p < LINE - 16 : p <= LINE - 24;
    // Aligned sources pass at any offset because avg2_rows reads groups of 8 or 4 bytes, each
    // inside one aligned word as long as the stride keeps the alignment.
    return fits || (((uintptr_t)p | (uintptr_t)src2) & 7) == 0;
}

#endif

} // namespace

extern "C" {

// w is the width in samples and goes into the name; bytes is what a row spans in memory, twice w
// in the high-depth build.
#define AVG2(w, bytes)                                                                                          \
    void yatz_pixel_avg2_w##w##_mmx2(pixel* dst, intptr_t i_dst, pixel* src1, intptr_t i_src, pixel* src2, \
                                     int height)                                                          \
    {                                                                                                     \
        avg2_rows<bytes>(dst, i_dst, src1, i_src, src2, height);                                          \
    }

#if YATZ_BIT_DEPTH == 8
AVG2(4, 4)
AVG2(8, 8)
AVG2(12, 12)
AVG2(16, 16)
AVG2(20, 20)

#define AVG2_SPLIT(w, line, bytes)                                                                               \
    void yatz_pixel_avg2_w##w##_cache##line##_mmx2(pixel* dst, intptr_t i_dst, pixel* src1, intptr_t i_src,   \
                                                   pixel* src2, int height)                                  \
    {                                                                                                        \
        if (plain_serves<w, line>(src1, src2))                                                               \
            avg2_rows<w>(dst, i_dst, src1, i_src, src2, height);                                             \
        else                                                                                                 \
            avg2_split<bytes>(dst, i_dst, src1, i_src, src2, height);                                        \
    }
AVG2_SPLIT(8, 32, 8)
AVG2_SPLIT(12, 32, 16)
AVG2_SPLIT(16, 32, 16)
AVG2_SPLIT(20, 32, 20)
AVG2_SPLIT(8, 64, 8)
AVG2_SPLIT(12, 64, 16)
AVG2_SPLIT(16, 64, 16)
AVG2_SPLIT(20, 64, 20)
#else
AVG2(4, 8)
AVG2(8, 16)
AVG2(10, 20)
AVG2(16, 32)
AVG2(18, 36)
#endif

void yatz_prefetch_fenc_420_mmx2(pixel* pix_y, intptr_t i_stride_y, pixel* pix_uv, intptr_t i_stride_uv, int mb_x)
{
    // Four successive mb_x values step through luma rows 0-3, 4-7, 8-11 and 12-15 and through
    // chroma rows two at a time, so one call issues just six hints.
    const int k = mb_x & 3;
    // The row offset counts samples, but the 64 is added after the cast and so counts bytes at
    // either sample size.
    const char* y = (const char*)(pix_y + 4 * k * i_stride_y) + 64;
    const char* uv = (const char*)(pix_uv + 2 * k * i_stride_uv) + 64;
    const intptr_t sy = i_stride_y * (intptr_t)sizeof(pixel), suv = i_stride_uv * (intptr_t)sizeof(pixel);
    for (int r = 0; r < 4; r++)
        _mm_prefetch(y + r * sy, _MM_HINT_T0);
    for (int r = 0; r < 2; r++)
        _mm_prefetch(uv + r * suv, _MM_HINT_T0);
}

void yatz_prefetch_fenc_422_mmx2(pixel* pix_y, intptr_t i_stride_y, pixel* pix_uv, intptr_t i_stride_uv, int mb_x)
{
    const int k = mb_x & 3;
    const char* y = (const char*)(pix_y + 4 * k * i_stride_y) + 64;
    const char* uv = (const char*)(pix_uv + 2 * k * i_stride_uv) + 64;
    const intptr_t sy = i_stride_y * (intptr_t)sizeof(pixel), suv = i_stride_uv * (intptr_t)sizeof(pixel);
    for (int r = 0; r < 4; r++) {
        _mm_prefetch(y + r * sy, _MM_HINT_T0);
        _mm_prefetch(uv + r * suv, _MM_HINT_T0);
    }
}

void yatz_prefetch_ref_mmx2(pixel* pix, intptr_t i_stride, int parity)
{
    const intptr_t s = i_stride * (intptr_t)sizeof(pixel);
    // parity must be 0 or 1: for 1 the mask is 0 and rows 0 to 7 are hinted; for 0 the mask is all
    // ones and adds 8 strides, giving rows 8 to 15.
    const char* p = (const char*)pix + 64 + ((intptr_t)(parity - 1) & s) * 8;
    for (int r = 0; r < 8; r++)
        _mm_prefetch(p + r * s, _MM_HINT_T0);
}

}

#if YATZ_BIT_DEPTH == 8
const yatz_avg2_fn yatz_pixel_avg_wtab_mmx2[6] = {nullptr,
                                                  yatz_pixel_avg2_w4_mmx2,
                                                  yatz_pixel_avg2_w8_mmx2,
                                                  yatz_pixel_avg2_w12_mmx2,
                                                  yatz_pixel_avg2_w16_mmx2,
                                                  yatz_pixel_avg2_w20_mmx2};
// Width 4 has no split form, so slot 1 holds the plain member here too.
const yatz_avg2_fn yatz_pixel_avg_wtab_cache32_mmx2[6] = {nullptr,
                                                          yatz_pixel_avg2_w4_mmx2,
                                                          yatz_pixel_avg2_w8_cache32_mmx2,
                                                          yatz_pixel_avg2_w12_cache32_mmx2,
                                                          yatz_pixel_avg2_w16_cache32_mmx2,
                                                          yatz_pixel_avg2_w20_cache32_mmx2};
const yatz_avg2_fn yatz_pixel_avg_wtab_cache64_mmx2[6] = {nullptr,
                                                          yatz_pixel_avg2_w4_mmx2,
                                                          yatz_pixel_avg2_w8_cache64_mmx2,
                                                          yatz_pixel_avg2_w12_cache64_mmx2,
                                                          yatz_pixel_avg2_w16_cache64_mmx2,
                                                          yatz_pixel_avg2_w20_cache64_mmx2};
// Each use defines both an mc_luma and a get_ref function with that suffix; the three sets differ
// only in their averaging table.
YATZ_X86_DEFINE_LUMA(mmx2, yatz_pixel_avg_wtab_mmx2, yatz_mc_copy_wtab_mmx)
YATZ_X86_DEFINE_LUMA(cache32_mmx2, yatz_pixel_avg_wtab_cache32_mmx2, yatz_mc_copy_wtab_mmx)
YATZ_X86_DEFINE_LUMA(cache64_mmx2, yatz_pixel_avg_wtab_cache64_mmx2, yatz_mc_copy_wtab_mmx)
#else
const yatz_avg2_fn yatz_pixel_avg_wtab_mmx2[6] = {nullptr,
                                                  yatz_pixel_avg2_w4_mmx2,
                                                  yatz_pixel_avg2_w8_mmx2,
                                                  yatz_pixel_avg2_w10_mmx2,
                                                  yatz_pixel_avg2_w16_mmx2,
                                                  yatz_pixel_avg2_w18_mmx2};
YATZ_X86_DEFINE_LUMA(mmx2, yatz_pixel_avg_wtab_mmx2, yatz_mc_copy_wtab_mmx)
#endif
