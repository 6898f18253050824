// SAO sample offsets, AVX2: the lane steps of the SSE4.1 forms on 256-bit
// registers holding two rows of 16 samples, or 32 samples of one row, or
// the 16-bit widening of 16 samples. The 128-bit packs and shuffles work per
// half, so two halves of sixteen 16-bit sums packed together come out with
// their 64-bit quarters in the order 0, 2, 1, 3 and are put back in column
// order before the store.
//
// As in the SSE4.1 forms, the last group of a span is computed whole and
// stored only up to the span's end: nothing outside the span is written, so
// the 32-column forms are exact for every span, 48-wide CTUs included.
#include "zorv/common/x86/loopfilter.h"

#include "zorv/common/x86/simdhelpers.h"

#include <immintrin.h>

namespace zorv {
namespace {

inline __m128i load16(const void* p)
{
    return _mm_loadu_si128((const __m128i*)p);
}

inline __m256i load32(const void* p)
{
    return _mm256_loadu_si256((const __m256i*)p);
}

// 16 bytes at a in the low half, 16 bytes at b in the high half.
inline __m256i loadTwo(const void* a, const void* b)
{
    return _mm256_inserti128_si256(_mm256_castsi128_si256(load16(a)), load16(b), 1);
}

inline __m256i broadcast16(const void* p)
{
    return _mm256_broadcastsi128_si256(load16(p));
}

// The first n bytes of v (n >= 32: all 32) at p, no byte after them.
inline void storeBytes32(void* at, __m256i v, int n)
{
    uint8_t* p = (uint8_t*)at;
    if (n >= 32)
    {
        _mm256_storeu_si256((__m256i*)p, v);
        return;
    }
    storeBytes(p, _mm256_castsi256_si128(v), n);
    if (n > 16)
        storeBytes(p + 16, _mm256_extracti128_si256(v, 1), n - 16);
}

inline void storeHalves(void* low, void* high, __m256i v)
{
    _mm_storeu_si128((__m128i*)low, _mm256_castsi256_si128(v));
    _mm_storeu_si128((__m128i*)high, _mm256_extracti128_si256(v, 1));
}

// sign(a - b) per byte: 1, 0 or -1 (signed compares after flipping the top
// bit).
inline __m256i signOf(__m256i a, __m256i b)
{
    const __m256i flip = _mm256_set1_epi8((char)0x80);
    const __m256i sa = _mm256_xor_si256(a, flip), sb = _mm256_xor_si256(b, flip);
    const __m256i greater = _mm256_cmpgt_epi8(sa, sb), less = _mm256_cmpgt_epi8(sb, sa);
    return _mm256_or_si256(_mm256_and_si256(greater, _mm256_load_si256((const __m256i*)zorv_pb_1)), less);
}

inline __m128i signOf(__m128i a, __m128i b)
{
    return _mm256_castsi256_si128(signOf(_mm256_castsi128_si256(a), _mm256_castsi128_si256(b)));
}

// The same sign from saturating differences: a - b saturates to zero where
// a <= b (-1 there), b - a where b <= a (1 there); equal bytes give 0.
inline __m256i signBySaturation(__m256i a, __m256i b)
{
    const __m256i zero = _mm256_setzero_si256();
    const __m256i notAbove = _mm256_cmpeq_epi8(_mm256_subs_epu8(a, b), zero);
    const __m256i notBelow = _mm256_cmpeq_epi8(_mm256_subs_epu8(b, a), zero);
    return _mm256_andnot_si256(_mm256_cmpeq_epi8(a, b), _mm256_or_si256(_mm256_abs_epi8(notBelow), notAbove));
}

inline __m128i signBySaturation(__m128i a, __m128i b)
{
    return _mm256_castsi256_si128(signBySaturation(_mm256_castsi128_si256(a), _mm256_castsi128_si256(b)));
}

inline __m256i negate(__m256i signs)
{
    return _mm256_sub_epi8(_mm256_setzero_si256(), signs);
}

inline __m128i negate(__m128i signs)
{
    return _mm_sub_epi8(_mm_setzero_si128(), signs);
}

// The offsets of two signs' category from the edge table, in both halves.
inline __m256i edgeOffsets(__m256i table, __m256i s0, __m256i s1)
{
    const __m256i category = _mm256_add_epi8(_mm256_add_epi8(s0, s1), _mm256_load_si256((const __m256i*)zorv_pb_2));
    return _mm256_shuffle_epi8(table, category);
}

inline __m128i edgeOffsets(__m128i table, __m128i s0, __m128i s1)
{
    const __m128i category = _mm_add_epi8(_mm_add_epi8(s0, s1), _mm_load_si128((const __m128i*)zorv_pb_2));
    return _mm_shuffle_epi8(table, category);
}

// clip(p + offset) for 32 samples (two rows' 16 or one row's 32), the
// sums of each half widened to sixteen 16-bit values, where p + offset
// (-128..382) never wraps; the unsigned saturating pack is the clip.
inline __m256i applyOffsets(__m256i pixels, __m256i offsets)
{
    const __m256i lo = _mm256_add_epi16(_mm256_cvtepu8_epi16(_mm256_castsi256_si128(pixels)),
                                        _mm256_cvtepi8_epi16(_mm256_castsi256_si128(offsets)));
    const __m256i hi = _mm256_add_epi16(_mm256_cvtepu8_epi16(_mm256_extracti128_si256(pixels, 1)),
                                        _mm256_cvtepi8_epi16(_mm256_extracti128_si256(offsets, 1)));
    return _mm256_permute4x64_epi64(_mm256_packus_epi16(lo, hi), 0xD8);
}

// The same for 16 samples: one widening add, the two halves packed in 128
// bits.
inline __m128i applyOffsets(__m128i pixels, __m128i offsets)
{
    const __m256i sum = _mm256_add_epi16(_mm256_cvtepu8_epi16(pixels), _mm256_cvtepi8_epi16(offsets));
    return _mm_packus_epi16(_mm256_castsi256_si128(sum), _mm256_extracti128_si256(sum, 1));
}

} // namespace

// Any width >= 0; reads rowA and rowB up to the next multiple of 32.
void zorv_calSign_avx2(int8_t* dst, const pixel* a, const pixel* b, int count)
{
    for (int x = 0; x < count; x += 32)
        storeBytes32(dst + x, signOf(load32(a + x), load32(b + x)), count - x);
}

// Width a positive multiple of 16. Row 0 in the low halves, row 1 in the
// high halves: the per-half shift and align carry each row's left sign,
// from leftSigns[0] and leftSigns[1].
void zorv_saoCuOrgE0_avx2(pixel* rec, int8_t* offsetEo, int width, int8_t* signLeft, int stride)
{
    const __m256i table = broadcast16(offsetEo);
    const __m256i negative = _mm256_set1_epi8((char)0x80);
    __m256i carry = _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_cvtsi32_si128((uint8_t)-signLeft[0])),
                                            _mm_cvtsi32_si128((uint8_t)-signLeft[1]), 1);
    pixel* next = rec + stride;
    for (int x = 0; x < width; x += 16)
    {
        const __m256i p = loadTwo(rec + x, next + x);
        const __m256i right = signOf(p, loadTwo(rec + x + 1, next + x + 1));
        const __m256i left = _mm256_sign_epi8(_mm256_or_si256(_mm256_bslli_epi128(right, 1), carry), negative);
        carry = _mm256_alignr_epi8(_mm256_setzero_si256(), right, 15);
        storeHalves(rec + x, next + x, applyOffsets(p, edgeOffsets(table, left, right)));
    }
}

// Width a positive multiple of 16.
void zorv_saoCuOrgE1_avx2(pixel* rec, int8_t* upBuff1, int8_t* offsetEo, int stride, int width)
{
    const __m128i table = load16(offsetEo);
    for (int x = 0; x < width; x += 16)
    {
        const __m128i p = load16(rec + x);
        const __m128i down = signOf(p, load16(rec + x + stride));
        const __m128i offsets = edgeOffsets(table, load16(upBuff1 + x), down);
        _mm_storeu_si128((__m128i*)(upBuff1 + x), negate(down));
        _mm_storeu_si128((__m128i*)(rec + x), applyOffsets(p, offsets));
    }
}

// Width a positive multiple of 16. Low halves row 0 against row 1, high
// halves row 1 against row 2; row 1's up signs are row 0's negated down
// signs, all from samples loaded before either row is written.
void zorv_saoCuOrgE1_2Rows_avx2(pixel* rec, int8_t* upBuff1, int8_t* offsetEo, int stride, int width)
{
    const __m256i table = broadcast16(offsetEo);
    pixel* next = rec + stride;
    for (int x = 0; x < width; x += 16)
    {
        const __m256i p = loadTwo(rec + x, next + x);
        const __m256i down = signOf(p, loadTwo(next + x, next + stride + x));
        const __m256i negDown = negate(down);
        const __m256i up = _mm256_inserti128_si256(_mm256_castsi128_si256(load16(upBuff1 + x)),
                                                   _mm256_castsi256_si128(negDown), 1);
        const __m256i offsets = edgeOffsets(table, up, down);
        _mm_storeu_si128((__m128i*)(upBuff1 + x), _mm256_extracti128_si256(negDown, 1));
        storeHalves(rec + x, next + x, applyOffsets(p, offsets));
    }
}

// One 16-column group, no loop: spans of 1 to 16 columns, the class 2
// spans of a 16-wide CTU.
void zorv_saoCuOrgE2_avx2(pixel* rec, int8_t* bufft, int8_t* buff1, int8_t* offsetEo, int width, int stride)
{
    const __m128i p = load16(rec);
    const __m128i down = signOf(p, load16(rec + stride + 1));
    const __m128i offsets = edgeOffsets(load16(offsetEo), load16(buff1), down);
    storeBytes(bufft + 1, negate(down), width);
    storeBytes(rec, applyOffsets(p, offsets), width);
}

// 32-column groups, any span of at least one column.
void zorv_saoCuOrgE2_32_avx2(pixel* rec, int8_t* bufft, int8_t* buff1, int8_t* offsetEo, int width, int stride)
{
    const __m256i table = broadcast16(offsetEo);
    for (int x = 0; x < width; x += 32)
    {
        const __m256i p = load32(rec + x);
        const __m256i down = signOf(p, load32(rec + x + stride + 1));
        const __m256i offsets = edgeOffsets(table, load32(buff1 + x), down);
        storeBytes32(bufft + x + 1, negate(down), width - x);
        storeBytes32(rec + x, applyOffsets(p, offsets), width - x);
    }
}

// 16-column groups, any span. upBuff1 moves one entry left in place: a
// group stores entries x - 1 .. x + 14 and the next one reads from x + 16.
void zorv_saoCuOrgE3_avx2(pixel* rec, int8_t* upBuff1, int8_t* offsetEo, int stride, int startX, int endX)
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

// 32-column groups, any span; a group stores entries x - 1 .. x + 30 and
// the next one reads from x + 32.
void zorv_saoCuOrgE3_32_avx2(pixel* rec, int8_t* upBuff1, int8_t* offsetEo, int stride, int startX, int endX)
{
    const __m256i table = broadcast16(offsetEo);
    for (int x = startX + 1; x < endX; x += 32)
    {
        const __m256i p = load32(rec + x);
        const __m256i down = signBySaturation(p, load32(rec + x + stride));
        const __m256i offsets = edgeOffsets(table, load32(upBuff1 + x), down);
        storeBytes32(upBuff1 + x - 1, negate(down), endX - x);
        storeBytes32(rec + x, applyOffsets(p, offsets), endX - x);
    }
}

// Width a positive multiple of 16, height at least 2: row pairs in the two
// halves, then an odd last row alone with 128-bit lookups. The band (p >>
// 3, a 16-bit shift masked to 5 bits) looks its offset up in both 16-entry
// halves of the table; bands above 15 take the second.
void zorv_saoCuOrgB0_avx2(pixel* rec, const int8_t* offsetBo, int width, int height, int stride)
{
    const __m256i low = broadcast16(offsetBo), high = broadcast16(offsetBo + 16);
    const __m256i mask = _mm256_load_si256((const __m256i*)zorv_pb_31);
    const __m256i fifteen = _mm256_load_si256((const __m256i*)zorv_pb_15);
    auto offsetsOf = [&](__m256i p) {
        const __m256i band = _mm256_and_si256(_mm256_srli_epi16(p, 3), mask);
        return _mm256_blendv_epi8(_mm256_shuffle_epi8(low, band), _mm256_shuffle_epi8(high, band),
                                  _mm256_cmpgt_epi8(band, fifteen));
    };
    for (int pair = 0; pair < height >> 1; pair++, rec += 2 * stride)
        for (int x = 0; x < width; x += 16)
        {
            const __m256i p = loadTwo(rec + x, rec + stride + x);
            storeHalves(rec + x, rec + stride + x, applyOffsets(p, offsetsOf(p)));
        }
    if (height & 1)
        for (int x = 0; x < width; x += 16)
        {
            const __m128i p = load16(rec + x);
            const __m128i offsets = _mm256_castsi256_si128(offsetsOf(_mm256_castsi128_si256(p)));
            _mm_storeu_si128((__m128i*)(rec + x), applyOffsets(p, offsets));
        }
}

} // namespace zorv
