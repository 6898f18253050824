#include "tests/zorv/support/xopprobe.h"

#include "zorv/common/x86/xopops.h"

namespace {

using zorv::pixel;

inline __m128i load16(const void* p)
{
    return _mm_loadu_si128((const __m128i*)p);
}

inline void store16(void* p, __m128i v)
{
    _mm_storeu_si128((__m128i*)p, v);
}

// The even 16-bit lanes of two vectors a, b interleaved (a0 b0 a2 b2 ...) and
// the odd ones (a1 b1 a3 b3 ...). Constant data: the XOP build runs no code
// before its kernels are called.
alignas(16) const uint8_t kEvenLanes[16] = { 0x00, 0x01, 0x10, 0x11, 0x04, 0x05, 0x14, 0x15,
                                             0x08, 0x09, 0x18, 0x19, 0x0c, 0x0d, 0x1c, 0x1d };
alignas(16) const uint8_t kOddLanes[16] = { 0x02, 0x03, 0x12, 0x13, 0x06, 0x07, 0x16, 0x17,
                                            0x0a, 0x0b, 0x1a, 0x1b, 0x0e, 0x0f, 0x1e, 0x1f };

inline void butterfly(__m128i& x, __m128i& y)
{
    const __m128i t = x;
    x = _mm_add_epi16(t, y);
    y = _mm_sub_epi16(t, y);
}

// The first horizontal stage in each group of four lanes (c0..c3):
// c0 + c2, c1 + c3, c2 - c0, c3 - c1 (the last two negated, which no
// absolute value of the last stage sees).
inline __m128i horizontalStage(__m128i x)
{
    const __m128i swapped = _mm_shuffle_epi32(x, _MM_SHUFFLE(2, 3, 0, 1));
    return _mm_blend_epi16(_mm_add_epi16(x, swapped), _mm_sub_epi16(x, swapped), 0xcc);
}

// The last stage of two rows by the pair maximum: for neighbouring lanes
// (a, b), |a + b| + |a - b| = 2 max(|a|, |b|).
inline __m128i pairMaxima(__m128i x, __m128i y)
{
    x = _mm_abs_epi16(horizontalStage(x));
    y = _mm_abs_epi16(horizontalStage(y));
    return _mm_max_epi16(zorv::xop::vpperm(x, y, load16(kEvenLanes)), zorv::xop::vpperm(x, y, load16(kOddLanes)));
}

// Half the absolute 4x4 Hadamard sums of the two 4x4 blocks of an 8x4
// block of differences, in int16 lanes of at most 8160.
inline __m128i halfSums8x4(const pixel* a, int sa, const pixel* b, int sb)
{
    __m128i d[4];
    for (int r = 0; r < 4; r++)
        d[r] = _mm_sub_epi16(_mm_cvtepu8_epi16(_mm_loadl_epi64((const __m128i*)(a + r * sa))),
                             _mm_cvtepu8_epi16(_mm_loadl_epi64((const __m128i*)(b + r * sb))));
    butterfly(d[0], d[1]);
    butterfly(d[2], d[3]);
    butterfly(d[0], d[2]);
    butterfly(d[1], d[3]);
    return _mm_add_epi16(pairMaxima(d[0], d[1]), pairMaxima(d[2], d[3]));
}

inline __m128i halfSums8x8(const pixel* a, int sa, const pixel* b, int sb)
{
    return _mm_add_epi16(halfSums8x4(a, sa, b, sb), halfSums8x4(a + 4 * sa, sa, b + 4 * sb, sb));
}

// The two 64-bit lanes added; the sum fits 32 bits.
inline int addQuads(__m128i v)
{
    return _mm_cvtsi128_si32(_mm_add_epi32(v, _mm_unpackhi_epi64(v, v)));
}

} // namespace

namespace xopprobe {

void vpperm(const uint8_t* a, const uint8_t* b, const uint8_t* selector, uint8_t* out)
{
    store16(out, zorv::xop::vpperm(load16(a), load16(b), load16(selector)));
}

void vphaddwq(const int16_t* v, int64_t* out)
{
    store16(out, zorv::xop::vphaddwq(load16(v)));
}

void vphadduwq(const uint16_t* v, uint64_t* out)
{
    store16(out, zorv::xop::vphadduwq(load16(v)));
}

void vphadddq(const int32_t* v, int64_t* out)
{
    store16(out, zorv::xop::vphadddq(load16(v)));
}

// The 8x8 lanes (at most 16320) read as signed.
int satd_8x8_xop(const pixel* a, int sa, const pixel* b, int sb)
{
    return addQuads(zorv::xop::vphaddwq(halfSums8x8(a, sa, b, sb)));
}

// Four 8x8 blocks in one set of lanes (at most 65280) read as unsigned.
int satd_16x16_xop(const pixel* a, int sa, const pixel* b, int sb)
{
    __m128i sum = _mm_setzero_si128();
    for (int y = 0; y < 16; y += 8)
        for (int x = 0; x < 16; x += 8)
            sum = _mm_add_epi16(sum, halfSums8x8(a + y * sa + x, sa, b + y * sb + x, sb));
    return addQuads(zorv::xop::vphadduwq(sum));
}

} // namespace xopprobe
