// SAO sample offsets, SSE4.1, 16 samples per step. A sign of two unsigned
// bytes comes from signed compares after flipping the top bit; a category
// (0..4) selects its offset from the 16-byte edge table by a byte shuffle;
// samples and offsets widen to 16 bits, where p + offset (-128..382) never
// wraps, and pack back with unsigned saturation, which is the clip to
// 0..255.
//
// The last group of a span shorter than a multiple of 16 is computed whole
// and stored only up to the span's end, samples and signs alike: nothing
// outside the span is written, not even with its own value, so a writer of
// the neighbouring bytes on another thread loses nothing.
#include "zorv/common/x86/loopfilter.h"

#include "zorv/common/x86/simdhelpers.h"

#include <smmintrin.h>

namespace zorv {
namespace {

inline __m128i load16(const void* p)
{
    return _mm_loadu_si128((const __m128i*)p);
}

inline void store16(void* p, __m128i v)
{
    _mm_storeu_si128((__m128i*)p, v);
}

// sign(a - b) per byte: 1, 0 or -1.
inline __m128i signOf(__m128i a, __m128i b)
{
    const __m128i flip = _mm_load_si128((const __m128i*)zorv_pb_128);
    const __m128i sa = _mm_xor_si128(a, flip), sb = _mm_xor_si128(b, flip);
    const __m128i greater = _mm_cmpgt_epi8(sa, sb), less = _mm_cmpgt_epi8(sb, sa);
    return _mm_or_si128(_mm_and_si128(greater, _mm_load_si128((const __m128i*)zorv_pb_1)), less);
}

// The same sign from saturating differences: a - b saturates to zero where
// a <= b (-1 there), b - a where b <= a (1 there); equal bytes give 0.
inline __m128i signBySaturation(__m128i a, __m128i b)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i notAbove = _mm_cmpeq_epi8(_mm_subs_epu8(a, b), zero);
    const __m128i notBelow = _mm_cmpeq_epi8(_mm_subs_epu8(b, a), zero);
    return _mm_andnot_si128(_mm_cmpeq_epi8(a, b), _mm_or_si128(_mm_abs_epi8(notBelow), notAbove));
}

inline __m128i negate(__m128i signs)
{
    return _mm_sub_epi8(_mm_setzero_si128(), signs);
}

// The offsets of two signs' category from the edge table register.
inline __m128i edgeOffsets(__m128i table, __m128i s0, __m128i s1)
{
    const __m128i category = _mm_add_epi8(_mm_add_epi8(s0, s1), _mm_load_si128((const __m128i*)zorv_pb_2));
    return _mm_shuffle_epi8(table, category);
}

// clip(p + offset) for 16 samples.
inline __m128i applyOffsets(__m128i pixels, __m128i offsets)
{
    const __m128i lo = _mm_add_epi16(_mm_cvtepu8_epi16(pixels), _mm_cvtepi8_epi16(offsets));
    const __m128i hi = _mm_add_epi16(_mm_unpackhi_epi8(pixels, _mm_setzero_si128()),
                                     _mm_srai_epi16(_mm_unpackhi_epi8(offsets, offsets), 8));
    return _mm_packus_epi16(lo, hi);
}

} // namespace

void zorv_calSign_sse4(int8_t* dst, const pixel* a, const pixel* b, int count)
{
    for (int x = 0; x < count; x += 16)
        storeBytes(dst + x, signOf(load16(a + x), load16(b + x)), count - x);
}

// Each row carries its left sign from group to group: the right signs
// shifted up one lane, the previous group's last one (or the negated
// leftSigns entry) in lane 0, all negated.
void zorv_saoCuOrgE0_sse4(pixel* rec, int8_t* offsetEo, int width, int8_t* signLeft, int stride)
{
    const __m128i table = load16(offsetEo);
    const __m128i negative = _mm_load_si128((const __m128i*)zorv_pb_128);
    for (int row = 0; row < 2; row++, rec += stride)
    {
        __m128i carry = _mm_cvtsi32_si128((uint8_t)-signLeft[row]);
        for (int x = 0; x < width; x += 16)
        {
            const __m128i p = load16(rec + x);
            const __m128i right = signOf(p, load16(rec + x + 1));
            const __m128i left = _mm_sign_epi8(_mm_or_si128(_mm_slli_si128(right, 1), carry), negative);
            carry = _mm_alignr_epi8(_mm_setzero_si128(), right, 15);
            storeBytes(rec + x, applyOffsets(p, edgeOffsets(table, left, right)), width - x);
        }
    }
}

void zorv_saoCuOrgE1_sse4(pixel* rec, int8_t* upBuff1, int8_t* offsetEo, int stride, int width)
{
    const __m128i table = load16(offsetEo);
    for (int x = 0; x < width; x += 16)
    {
        const __m128i p = load16(rec + x);
        const __m128i down = signOf(p, load16(rec + x + stride));
        const __m128i offsets = edgeOffsets(table, load16(upBuff1 + x), down);
        storeBytes(upBuff1 + x, negate(down), width - x);
        storeBytes(rec + x, applyOffsets(p, offsets), width - x);
    }
}

// Both rows per group of columns: every sign comes from samples loaded
// before either row of the group is written.
void zorv_saoCuOrgE1_2Rows_sse4(pixel* rec, int8_t* upBuff1, int8_t* offsetEo, int stride, int width)
{
    const __m128i table = load16(offsetEo);
    for (int x = 0; x < width; x += 16)
    {
        const __m128i p0 = load16(rec + x), p1 = load16(rec + x + stride), p2 = load16(rec + x + 2 * stride);
        const __m128i down0 = signOf(p0, p1), down1 = signOf(p1, p2);
        const __m128i up1 = negate(down0);
        const __m128i offsets0 = edgeOffsets(table, load16(upBuff1 + x), down0);
        const __m128i offsets1 = edgeOffsets(table, up1, down1);
        storeBytes(upBuff1 + x, negate(down1), width - x);
        storeBytes(rec + x, applyOffsets(p0, offsets0), width - x);
        storeBytes(rec + x + stride, applyOffsets(p1, offsets1), width - x);
    }
}

// bufft[x + 1] receives the sign the next row's sample x + 1 has against
// this row's sample x; buff1 is only read.
void zorv_saoCuOrgE2_sse4(pixel* rec, int8_t* bufft, int8_t* buff1, int8_t* offsetEo, int width, int stride)
{
    const __m128i table = load16(offsetEo);
    for (int x = 0; x < width; x += 16)
    {
        const __m128i p = load16(rec + x);
        const __m128i down = signOf(p, load16(rec + x + stride + 1));
        const __m128i offsets = edgeOffsets(table, load16(buff1 + x), down);
        storeBytes(bufft + x + 1, negate(down), width - x);
        storeBytes(rec + x, applyOffsets(p, offsets), width - x);
    }
}

// upBuff1 moves one entry left in place: a group stores entries x - 1 ..
// x + 14, the next one reads from x + 16, so every group reads the row as it
// was on entry.
void zorv_saoCuOrgE3_sse4(pixel* rec, int8_t* upBuff1, int8_t* offsetEo, int stride, int startX, int endX)
{
    const __m128i table = load16(offsetEo);
    for (int x = startX + 1; x < endX; x += 16)
    {
        const __m128i p = load16(rec + x);
        const __m128i down = signBySaturation(p, load16(rec + x + stride));
        const __m128i offsets = edgeOffsets(table, load16(upBuff1 + x), down);
        storeBytes(upBuff1 + x - 1, negate(down), endX - x);
        storeBytes(rec + x, applyOffsets(p, offsets), endX - x);
    }
}

// The band (p >> 3, a 16-bit shift masked to 5 bits) looks its offset up in
// both 16-entry halves of the table; bands above 15 take the second.
void zorv_saoCuOrgB0_sse4(pixel* rec, const int8_t* offsetBo, int width, int height, int stride)
{
    const __m128i low = load16(offsetBo), high = load16(offsetBo + 16);
    const __m128i mask = _mm_load_si128((const __m128i*)zorv_pb_31);
    const __m128i fifteen = _mm_load_si128((const __m128i*)zorv_pb_15);
    for (int y = 0; y < height; y++, rec += stride)
        for (int x = 0; x < width; x += 16)
        {
            const __m128i p = load16(rec + x);
            const __m128i band = _mm_and_si128(_mm_srli_epi16(p, 3), mask);
            const __m128i offsets = _mm_blendv_epi8(_mm_shuffle_epi8(low, band), _mm_shuffle_epi8(high, band),
                                                    _mm_cmpgt_epi8(band, fifteen));
            storeBytes(rec + x, applyOffsets(p, offsets), width - x);
        }
}

} // namespace zorv
