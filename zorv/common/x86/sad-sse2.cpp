// SAD, SSE2: single-candidate for the shapes 8x32 and 12 to 64 wide,
// multi-candidate for 16x8 and 16x16. The
// first block is the aligned memory operand of psadbw (16-byte aligned rows)
// except at 8x32 and 12x16; the second block is loaded unaligned. Each
// psadbw leaves at most 2040 in the low word of a 64-bit lane.
#include "zorv/common/x86/pixel.h"

#include "zorv/common/x86/sad-kernels.h"
#include "zorv/common/x86/simdhelpers.h"

namespace zorv {
namespace {

inline __m128i sadAligned(const pixel* a, const pixel* b)
{
    return _mm_sad_epu8(_mm_loadu_si128((const __m128i*)b), _mm_load_si128((const __m128i*)a));
}

// Rows p and p + stride, 8 bytes each, in the two halves of one register.
inline __m128i load8x2(const pixel* p, int stride)
{
    return _mm_unpacklo_epi64(load8Bytes(p), load8Bytes(p + stride));
}

// Fold the high lane onto the low one; Wide16 adds with 16-bit lanes (the
// members whose total stays below 65536).
template<bool Wide16>
inline int fold(__m128i acc)
{
    const __m128i high = _mm_unpackhi_epi64(acc, acc);
    return _mm_cvtsi128_si32(Wide16 ? _mm_add_epi16(acc, high) : _mm_add_epi32(acc, high));
}

// Every member loops over its steps without unrolling them: two loads per 16
// bytes (the second block's, and the first block's as the SAD instruction's
// operand) is all these kernels can spend, and an unrolled pass lets the
// compiler issue all of its loads first and spill the sums to the stack,
// which costs more loads than the loop's pointer arithmetic. Two
// accumulators keep the additions of neighbouring pieces apart.

// 16 wide, two rows per step; 16x8 and 16x16 sum in 16-bit lanes.
template<int H>
int sad16(const pixel* a, int sa, const pixel* b, int sb)
{
    const bool lanes16 = H == 8 || H == 16;
    __m128i acc0 = _mm_setzero_si128(), acc1 = _mm_setzero_si128();
    for (int y = 0; y < H; y += 2, a += 2 * sa, b += 2 * sb)
    {
        const __m128i s0 = sadAligned(a, b), s1 = sadAligned(a + sa, b + sb);
        acc0 = lanes16 ? _mm_add_epi16(acc0, s0) : _mm_add_epi32(acc0, s0);
        acc1 = lanes16 ? _mm_add_epi16(acc1, s1) : _mm_add_epi32(acc1, s1);
    }
    return fold<lanes16>(lanes16 ? _mm_add_epi16(acc0, acc1) : _mm_add_epi32(acc0, acc1));
}

// 32, 48 and 64 wide: one row per step, in 16-byte chunks.
template<int W, int H>
int sadWide(const pixel* a, int sa, const pixel* b, int sb)
{
    __m128i acc0 = _mm_setzero_si128(), acc1 = _mm_setzero_si128();
    for (int y = 0; y < H; y++, a += sa, b += sb)
    {
        ZORV_UNROLL
        for (int x = 0; x < W; x += 32)
        {
            acc0 = _mm_add_epi32(acc0, sadAligned(a + x, b + x));
            if (x + 16 < W)
                acc1 = _mm_add_epi32(acc1, sadAligned(a + x + 16, b + x + 16));
        }
    }
    return fold<false>(_mm_add_epi32(acc0, acc1));
}

// 24x32: columns 0 to 15 as above, columns 16 to 23 of two rows packed.
int sad24x32(const pixel* a, int sa, const pixel* b, int sb)
{
    __m128i acc0 = _mm_setzero_si128(), acc1 = _mm_setzero_si128();
    for (int y = 0; y < 32; y += 2, a += 2 * sa, b += 2 * sb)
    {
        acc0 = _mm_add_epi32(acc0, sadAligned(a, b));
        acc1 = _mm_add_epi32(acc1, sadAligned(a + sa, b + sb));
        acc0 = _mm_add_epi32(acc0, _mm_sad_epu8(load8x2(a + 16, sa), load8x2(b + 16, sb)));
    }
    return fold<false>(_mm_add_epi32(acc0, acc1));
}

// 8x32: two rows packed per step; no alignment.
int sad8x32(const pixel* a, int sa, const pixel* b, int sb)
{
    __m128i acc0 = _mm_setzero_si128(), acc1 = _mm_setzero_si128();
    for (int y = 0; y < 32; y += 4, a += 4 * sa, b += 4 * sb)
    {
        acc0 = _mm_add_epi32(acc0, _mm_sad_epu8(load8x2(a, sa), load8x2(b, sb)));
        acc1 = _mm_add_epi32(acc1, _mm_sad_epu8(load8x2(a + 2 * sa, sa), load8x2(b + 2 * sb, sb)));
    }
    return fold<false>(_mm_add_epi32(acc0, acc1));
}

// 12x16: 16 bytes of every row of both blocks, columns 12 to 15 masked off.
int sad12x16(const pixel* a, int sa, const pixel* b, int sb)
{
    const __m128i mask = _mm_set_epi32(0, -1, -1, -1);
    __m128i acc0 = _mm_setzero_si128(), acc1 = _mm_setzero_si128();
    for (int y = 0; y < 16; y += 2, a += 2 * sa, b += 2 * sb)
    {
        const __m128i x0 = _mm_and_si128(_mm_loadu_si128((const __m128i*)a), mask);
        const __m128i z0 = _mm_and_si128(_mm_loadu_si128((const __m128i*)b), mask);
        const __m128i x1 = _mm_and_si128(_mm_loadu_si128((const __m128i*)(a + sa)), mask);
        const __m128i z1 = _mm_and_si128(_mm_loadu_si128((const __m128i*)(b + sb)), mask);
        acc0 = _mm_add_epi32(acc0, _mm_sad_epu8(x0, z0));
        acc1 = _mm_add_epi32(acc1, _mm_sad_epu8(x1, z1));
    }
    return fold<false>(_mm_add_epi32(acc0, acc1));
}

template<int W, int H>
int sadSse2(const pixel* a, int sa, const pixel* b, int sb)
{
    if (W == 8)
        return sad8x32(a, sa, b, sb);
    if (W == 12)
        return sad12x16(a, sa, b, sb);
    if (W == 16)
        return sad16<H>(a, sa, b, sb);
    if (W == 24)
        return sad24x32(a, sa, b, sb);
    return sadWide<W, H>(a, sa, b, sb);
}

} // namespace

ZORV_DEFINE_SAD_X(16, 8, sse2)
ZORV_DEFINE_SAD_X(16, 16, sse2)

#define ZORV_SAD_SSE2(W, H) \
    int zorv_pixel_sad_##W##x##H##_sse2(const pixel* a, int sa, const pixel* b, int sb) { return sadSse2<W, H>(a, sa, b, sb); }
ZORV_FOR_EACH_SAD_SSE2_SHAPE(ZORV_SAD_SSE2)
#undef ZORV_SAD_SSE2

} // namespace zorv
