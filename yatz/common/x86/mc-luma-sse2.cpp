// Two-source averages on 128-bit SSE2 registers, the 64-byte-line split
// forms and the SSE2 luma wrappers.
#include "yatz/common/x86/mc-luma.h"

#include <emmintrin.h>

#include <cstring>

namespace {

// Averages two blocks 16 bytes at a time, rounding halves up, and in the 8-bit build also supplies
// a luma prediction function with its own paths for widths 8 and 16. The 64-byte-line members
// choose per block between avg2_rows and avg2_split, which assembles 8-byte groups from aligned
// words. Tables indexed by width >> 2 combine these members with MMX2 ones for narrow blocks.
// yatz_mc_luma_sse2 handles unweighted blocks of its two widths in place and passes the rest to
// luma_by_address with the plain tables.
inline __m128i avg(__m128i a, __m128i b)
{
#if YATZ_BIT_DEPTH == 8
    return _mm_avg_epu8(a, b);
#else
    return _mm_avg_epu16(a, b);
#endif
}

inline __m128i load4(const void* p)
{
    // Going through memcpy avoids any alignment or aliasing demand on p; the upper 12 bytes of the
    // result are zero.
    int v;
    memcpy(&v, p, 4);
    return _mm_cvtsi32_si128(v);
}

inline void store4(void* p, __m128i v)
{
    const int x = _mm_cvtsi128_si32(v);
    memcpy(p, &x, 4);
}

// BYTES per row: whole 16-byte vectors, then a 4-byte tail; ALIGNED: the
// destination is 16-byte aligned; H > 0: a fixed height, the loop straight code.
template<int BYTES, bool ALIGNED, int H = 0>
inline void avg2_rows(pixel* dst, intptr_t i_dst, const pixel* src1, intptr_t i_src, const pixel* src2, int height)
{
    if (H == 0) {
        if (height == 16)
            return avg2_rows<BYTES, ALIGNED, 16>(dst, i_dst, src1, i_src, src2, 16);
        if (height == 8)
            return avg2_rows<BYTES, ALIGNED, 8>(dst, i_dst, src1, i_src, src2, 8);
        if (height == 4)
            return avg2_rows<BYTES, ALIGNED, 4>(dst, i_dst, src1, i_src, src2, 4);
    }
    #pragma GCC unroll 16
    for (int y = 0; y < (H ? H : height); y++, dst += i_dst, src1 += i_src, src2 += i_src) {
        const uint8_t* a = (const uint8_t*)src1;
        const uint8_t* b = (const uint8_t*)src2;
        uint8_t* d = (uint8_t*)dst;
        #pragma GCC unroll 4
        for (int i = 0; i + 16 <= BYTES; i += 16) {
            const __m128i v = avg(_mm_loadu_si128((const __m128i*)(a + i)), _mm_loadu_si128((const __m128i*)(b + i)));
            // The aligned store faults on a misaligned address, so with ALIGNED set both dst and
            // its stride in bytes must be multiples of 16. The sources may lie anywhere.
            if (ALIGNED)
                _mm_store_si128((__m128i*)(d + i), v);
            else
                _mm_storeu_si128((__m128i*)(d + i), v);
        }
        // BYTES must be a multiple of 16, or 4 more: 20 puts the tail at 16 and 36 puts it at 32.
        // An 8-byte remainder, as in 24, is covered by neither step.
        if (BYTES & 4)
            store4(d + (BYTES & ~15), avg(load4(a + (BYTES & ~15)), load4(b + (BYTES & ~15))));
    }
}

#if YATZ_BIT_DEPTH == 8

// `n` bytes at p (n <= 8) rebuilt in the low half from the aligned 8-byte
// words holding them; the upper word is read only when the bytes reach it.
inline __m128i split_load(const uint8_t* p, int n)
{
    const uintptr_t a = (uintptr_t)p;
    const uint8_t* base = (const uint8_t*)(a & ~(uintptr_t)7);
    const int shift = (int)(a & 7) * 8;
    __m128i v = _mm_srl_epi64(_mm_loadl_epi64((const __m128i*)base), _mm_cvtsi32_si128(shift));
    // At offset 6 with n = 4 the shift is 48 bits and the lower word gives 2 bytes; 6 + 4 exceeds
    // 8, so the next word, moved left by 16 bits, gives the other 2. At offset 0 the test fails
    // for n up to 8 and the next word stays unread.
    if ((int)(a & 7) + n > 8)
        v = _mm_or_si128(v, _mm_sll_epi64(_mm_loadl_epi64((const __m128i*)(base + 8)), _mm_cvtsi32_si128(64 - shift)));
    return v;
}

template<int BYTES>
void avg2_split(pixel* dst, intptr_t i_dst, const pixel* src1, intptr_t i_src, const pixel* src2, int height)
{
    for (int y = 0; y < height; y++, dst += i_dst, src1 += i_src, src2 += i_src) {
        #pragma GCC unroll 4
        // Half-register stores take any destination address, so this path lacks the alignment
        // demand of avg2_rows with ALIGNED set.
        for (int i = 0; i + 8 <= BYTES; i += 8)
            _mm_storel_epi64((__m128i*)(dst + i), avg(split_load(src1 + i, 8), split_load(src2 + i, 8)));
        if (BYTES & 4)
            store4(dst + 16, avg(split_load(src1 + 16, 4), split_load(src2 + 16, 4)));
    }
}

template<int W>
inline bool plain_serves(const pixel* src1, const pixel* src2)
{
    const int p = (int)((uintptr_t)src1 & 63);
    // Source 2 may start one byte later, and the limits allow for it: W = 16 accepts p up to 47,
    // so source 2 then ends at byte 63; W = 20 accepts p up to 40, where it ends at byte 60.
    const bool fits = W == 16 ? p < 64 - 16 : p <= 64 - 24;
    return fits || (((uintptr_t)p | (uintptr_t)src2) & 7) == 0;
}

#endif

} // namespace

extern "C" {

#if YATZ_BIT_DEPTH == 8
void yatz_pixel_avg2_w16_sse2(pixel* dst, intptr_t i_dst, pixel* src1, intptr_t i_src, pixel* src2, int height)
{
    avg2_rows<16, true>(dst, i_dst, src1, i_src, src2, height);
}

void yatz_pixel_avg2_w20_sse2(pixel* dst, intptr_t i_dst, pixel* src1, intptr_t i_src, pixel* src2, int height)
{
    avg2_rows<20, true>(dst, i_dst, src1, i_src, src2, height);
}

void yatz_pixel_avg2_w16_cache64_sse2(pixel* dst, intptr_t i_dst, pixel* src1, intptr_t i_src, pixel* src2,
                                      int height)
{
    // Both paths write the same bytes, so the choice affects speed and not the result.
    if (plain_serves<16>(src1, src2))
        avg2_rows<16, true>(dst, i_dst, src1, i_src, src2, height);
    else
        avg2_split<16>(dst, i_dst, src1, i_src, src2, height);
}

void yatz_pixel_avg2_w20_cache64_sse2(pixel* dst, intptr_t i_dst, pixel* src1, intptr_t i_src, pixel* src2,
                                      int height)
{
    if (plain_serves<20>(src1, src2))
        avg2_rows<20, true>(dst, i_dst, src1, i_src, src2, height);
    else
        avg2_split<20>(dst, i_dst, src1, i_src, src2, height);
}
#else
// These members pass ALIGNED = false and so accept any destination address, unlike the 8-bit ones.
#define AVG2(w, bytes)                                                                                          \
    void yatz_pixel_avg2_w##w##_sse2(pixel* dst, intptr_t i_dst, pixel* src1, intptr_t i_src, pixel* src2, \
                                     int height)                                                          \
    {                                                                                                     \
        avg2_rows<bytes, false>(dst, i_dst, src1, i_src, src2, height);                                   \
    }
AVG2(8, 16)
AVG2(10, 20)
AVG2(16, 32)
AVG2(18, 36)
#endif

}

#if YATZ_BIT_DEPTH == 8
// Slot 3, width 12, holds the 16-wide member: it writes four bytes beyond the block, so each
// destination row must offer 16 writable bytes, aligned to 16.
const yatz_avg2_fn yatz_pixel_avg_wtab_sse2[6] = {nullptr,
                                                  yatz_pixel_avg2_w4_mmx2,
                                                  yatz_pixel_avg2_w8_mmx2,
                                                  yatz_pixel_avg2_w16_sse2,
                                                  yatz_pixel_avg2_w16_sse2,
                                                  yatz_pixel_avg2_w20_sse2};
const yatz_avg2_fn yatz_pixel_avg_wtab_cache64_sse2[6] = {nullptr,
                                                          yatz_pixel_avg2_w4_mmx2,
                                                          yatz_pixel_avg2_w8_cache64_mmx2,
                                                          yatz_pixel_avg2_w16_cache64_sse2,
                                                          yatz_pixel_avg2_w16_cache64_sse2,
                                                          yatz_pixel_avg2_w20_cache64_sse2};
// Only get_ref is generated for the plain suffix, because yatz_mc_luma_sse2 is written out further
// down; YATZ_X86_DEFINE_LUMA here would define it a second time.
YATZ_X86_DEFINE_GET_REF(sse2, yatz_pixel_avg_wtab_sse2)
YATZ_X86_DEFINE_LUMA(cache64_sse2, yatz_pixel_avg_wtab_cache64_sse2, yatz_mc_copy_wtab_sse)
#else
const yatz_avg2_fn yatz_pixel_avg_wtab_sse2[6] = {nullptr,
                                                  yatz_pixel_avg2_w4_mmx2,
                                                  yatz_pixel_avg2_w8_sse2,
                                                  yatz_pixel_avg2_w10_sse2,
                                                  yatz_pixel_avg2_w16_sse2,
                                                  yatz_pixel_avg2_w18_sse2};
YATZ_X86_DEFINE_LUMA(sse2, yatz_pixel_avg_wtab_sse2, yatz_mc_copy_wtab_sse)
#endif

#if YATZ_BIT_DEPTH == 8
namespace {

// One row of BYTES (8 or 16): the average of two sources, or with AVG unset
// a copy of the first.
template<int BYTES, bool AVG>
inline void luma_row(pixel* dst, const pixel* src1, const pixel* src2)
{
    // The 8-byte form loads and stores only the low half of the register, so nothing past the
    // row's 8 bytes is touched.
    if (BYTES == 8) {
        __m128i v = _mm_loadl_epi64((const __m128i*)src1);
        if (AVG)
            v = avg(v, _mm_loadl_epi64((const __m128i*)src2));
        _mm_storel_epi64((__m128i*)dst, v);
    } else {
        __m128i v = _mm_loadu_si128((const __m128i*)src1);
        if (AVG)
            v = avg(v, _mm_loadu_si128((const __m128i*)src2));
        _mm_storeu_si128((__m128i*)dst, v);
    }
}

// With AVG unset the callers pass source 1 twice; the second pointer is stepped but its samples
// are not read.
template<int BYTES, bool AVG>
inline void luma_rows(pixel* dst, intptr_t i_dst, const pixel* src1, const pixel* src2, intptr_t i_src, int height)
{
    for (int y = 0; y < height; y++, dst += i_dst, src1 += i_src, src2 += i_src)
        luma_row<BYTES, AVG>(dst, src1, src2);
}

// A whole 16x16 block copied in straight code, eight rows' loads first:
// the loads are independent, and the loop's counters go.
inline void copy_16x16(pixel* dst, intptr_t i_dst, const pixel* src, intptr_t i_src)
{
    for (int half = 0; half < 2; half++, dst += 8 * i_dst, src += 8 * i_src) {
        __m128i v[8];
        for (int k = 0; k < 8; k++)
            v[k] = _mm_loadu_si128((const __m128i*)(src + k * i_src));
        for (int k = 0; k < 8; k++)
            _mm_storeu_si128((__m128i*)(dst + k * i_dst), v[k]);
    }
}

} // namespace

// Unweighted widths 8 and 16, most of the calls of motion compensation, copy
// or average here, writing the same bytes as the tables' members of their
// class; that also saves the second call and its argument copies.
extern "C" void yatz_mc_luma_sse2(pixel* dst, intptr_t i_dst, pixel** src, intptr_t i_src, int mvx, int mvy,
                                  int width, int height, const yatz_weight* weight)
{
    if (weight->weight_kernels || (width != 8 && width != 16)) {
        // The null is plane_stride: with it unset luma_body writes the block to dst instead of
        // handing back a pointer into a plane.
        const LumaArgs a{yatz_pixel_avg_wtab_sse2, yatz_mc_copy_wtab_sse, dst, i_dst, nullptr, src, i_src, mvx, mvy,
                         width, height, weight};
        luma_by_address(&a);
        return;
    }
    const int q = ((mvy & 3) << 2) + (mvx & 3);
    // For mvx = 5 and mvy = 7, q is 12 + 1 = 13; source 1 starts at row (7 + 1) >> 2 = 2, column 5
    // >> 2 = 1, and source 2 at row 1, column (5 + 1) >> 2 = 1. The shifts round down, so mvx = -1
    // gives column -1 for source 1 and 0 for source 2.
    const pixel* src1 = src[yatz_hpel_ref0[q]] + (intptr_t)((mvy + 1) >> 2) * i_src + (mvx >> 2);
    // Bits 0 and 2 of q are the low bits of mvx and mvy, so this holds when both are even, as for
    // q = 10; a single plane then already has the samples.
    if (!(q & 5)) {
        if (width == 16 && height == 16)
            copy_16x16(dst, i_dst, src1, i_src);
        else if (width == 8)
            luma_rows<8, false>(dst, i_dst, src1, src1, i_src, height);
        else
            luma_rows<16, false>(dst, i_dst, src1, src1, i_src, height);
        return;
    }
    const pixel* src2 = src[yatz_hpel_ref1[q]] + (intptr_t)(mvy >> 2) * i_src + ((mvx + 1) >> 2);
    if (width == 8)
        luma_rows<8, true>(dst, i_dst, src1, src2, i_src, height);
    else
        luma_rows<16, true>(dst, i_dst, src1, src2, i_src, height);
}
#endif
