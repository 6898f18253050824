// Sums of squared differences of two pixel blocks, 8 to 32 wide, shared by
// the SSE2, SSSE3 and AVX units (internal linkage, one copy per unit). Every
// difference is exact (-255..255 in a 16-bit lane); pmaddwd of a difference
// vector with itself adds pairs of squares into 32-bit lanes. An iteration
// takes four difference vectors (8 wide: four rows, 16 wide: two, 32 wide:
// one), adds their squares in two pairs and then into the one accumulator;
// the four lanes are added at the end (at most 266,342,400 for two 64x64
// blocks, so nothing wraps).
#ifndef ZORV_COMMON_X86_PIXEL_SSD8_H
#define ZORV_COMMON_X86_PIXEL_SSD8_H

#include "zorv/common/primitives.h"
#include "zorv/common/x86/simdhelpers.h"

#include <mmintrin.h>
#include <tmmintrin.h>
#include <xmmintrin.h>

namespace zorv {
namespace {

constexpr int ssdRowsPerStep(int w)
{
    return w == 8 ? 4 : w == 16 ? 2 : 1;
}

// The two 16-byte pieces i = 0, 1 of one iteration of one block: 8 wide rows
// 2i and 2i + 1 packed, 16 wide row i, 32 wide columns 16i .. 16i + 15.
template<int W>
inline __m128i ssdPiece(const pixel* p, int stride, int i)
{
    if (W == 8)
        return _mm_unpacklo_epi64(load8Bytes(p + 2 * i * stride), load8Bytes(p + (2 * i + 1) * stride));
    return _mm_loadu_si128((const __m128i*)(W == 16 ? p + i * stride : p + 16 * i));
}

inline __m128i addSquares(__m128i acc, const __m128i (&d)[4])
{
    const __m128i s01 = _mm_add_epi32(_mm_madd_epi16(d[0], d[0]), _mm_madd_epi16(d[1], d[1]));
    const __m128i s23 = _mm_add_epi32(_mm_madd_epi16(d[2], d[2]), _mm_madd_epi16(d[3], d[3]));
    return _mm_add_epi32(acc, _mm_add_epi32(s01, s23));
}

// SSE2: even-position pixels by the 0x00ff mask, odd ones by a shift.
template<int W>
struct SsdSplitStep
{
    static __m128i run(const pixel* a, int sa, const pixel* b, int sb, __m128i acc)
    {
        const __m128i even = _mm_load_si128((const __m128i*)zorv_pw_00ff);
        __m128i d[4];
        ZORV_UNROLL for (int i = 0; i < 2; i++)
        {
            const __m128i x = ssdPiece<W>(a, sa, i), y = ssdPiece<W>(b, sb, i);
            d[2 * i] = _mm_sub_epi16(_mm_and_si128(x, even), _mm_and_si128(y, even));
            d[2 * i + 1] = _mm_sub_epi16(_mm_srli_epi16(x, 8), _mm_srli_epi16(y, 8));
        }
        return addSquares(acc, d);
    }
};

// SSSE3 and AVX: the bytes of both blocks interleaved (a, b, a, b, ...) and
// multiplied-added by +1, -1: a - b per lane, never saturating. 8 wide: one
// row of both blocks per vector.
template<int W>
struct SsdInterleavedStep
{
    static __m128i run(const pixel* a, int sa, const pixel* b, int sb, __m128i acc)
    {
        const __m128i mul = _mm_load_si128((const __m128i*)zorv_hsub_mul);
        __m128i d[4];
        if (W == 8)
        {
            ZORV_UNROLL for (int r = 0; r < 4; r++)
                d[r] = _mm_maddubs_epi16(_mm_unpacklo_epi8(load8Bytes(a + r * sa), load8Bytes(b + r * sb)), mul);
        }
        else
        {
            ZORV_UNROLL for (int i = 0; i < 2; i++)
            {
                const __m128i x = ssdPiece<W>(a, sa, i), y = ssdPiece<W>(b, sb, i);
                d[2 * i] = _mm_maddubs_epi16(_mm_unpacklo_epi8(x, y), mul);
                d[2 * i + 1] = _mm_maddubs_epi16(_mm_unpackhi_epi8(x, y), mul);
            }
        }
        return addSquares(acc, d);
    }
};

// H / rows iterations of the step; the taller member of a width runs the
// same body twice as often.
// The four lanes not yet added together.
template<int W, int H, typename Step>
__m128i ssdPixelLanes(const pixel* a, int sa, const pixel* b, int sb)
{
    constexpr int rows = ssdRowsPerStep(W);
    __m128i acc = _mm_setzero_si128();
    for (int i = H / rows; i > 0; i--, a += rows * sa, b += rows * sb)
        acc = Step::run(a, sa, b, sb, acc);
    return acc;
}

template<int W, int H, typename Step>
uint32_t ssdPixels(const pixel* a, int sa, const pixel* b, int sb)
{
    return (uint32_t)sumLanes32(ssdPixelLanes<W, H, Step>(a, sa, b, sb));
}

inline __m64 load4Mmx(const pixel* p)
{
    int32_t v;
    memcpy(&v, p, 4);
    return _mm_cvtsi32_si64(v);
}

// 4 wide on MMX registers: four rows per iteration, each row's four
// differences (diff(row of a, row of b)) in one 64-bit vector, two 32-bit
// lanes added at the end by pshufw; the MMX state is emptied before the
// result is returned.
template<int H, typename Diff>
uint32_t ssd4Mmx(const pixel* a, int sa, const pixel* b, int sb, Diff diff)
{
    __m64 acc = _mm_setzero_si64();
    for (int i = H / 4; i > 0; i--, a += 4 * sa, b += 4 * sb)
    {
        __m64 sq[4];
        ZORV_UNROLL for (int r = 0; r < 4; r++)
        {
            const __m64 d = diff(a + r * sa, b + r * sb);
            sq[r] = _mm_madd_pi16(d, d);
        }
        acc = _mm_add_pi32(acc, _mm_add_pi32(_mm_add_pi32(sq[0], sq[1]), _mm_add_pi32(sq[2], sq[3])));
    }
    const uint32_t sum = (uint32_t)_mm_cvtsi64_si32(_mm_add_pi32(acc, _mm_shuffle_pi16(acc, _MM_SHUFFLE(3, 2, 3, 2))));
    _mm_empty();
    return sum;
}

} // namespace
} // namespace zorv

#define ZORV_DEFINE_SSD_PP(W, H, ISA, STEP)                                                       \
    uint32_t zorv_pixel_ssd_##W##x##H##_##ISA(const pixel* a, int sa, const pixel* b, int sb)    \
    {                                                                                             \
        return ssdPixels<W, H, STEP<W>>(a, sa, b, sb);                                            \
    }
// The six members 8 to 32 wide of one unit.
#define ZORV_DEFINE_SSD_PP_8_TO_32(ISA, STEP)                                                     \
    ZORV_DEFINE_SSD_PP(8, 8, ISA, STEP) ZORV_DEFINE_SSD_PP(8, 16, ISA, STEP)                      \
    ZORV_DEFINE_SSD_PP(16, 16, ISA, STEP) ZORV_DEFINE_SSD_PP(16, 32, ISA, STEP)                   \
    ZORV_DEFINE_SSD_PP(32, 32, ISA, STEP) ZORV_DEFINE_SSD_PP(32, 64, ISA, STEP)

#endif
