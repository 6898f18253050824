// The AVX2 SATD members (8-bit; 16x16, 16x8, 8x16, 8x8). The first
// horizontal butterfly is a multiply-add of the samples against +1/-1
// bytes: a row read into both halves of a register (16 wide) or rows r and
// r + 4 each read into both quarters of a half (8 wide) become pair sums in
// one copy and pair differences in the other. The vertical stages then run
// across registers, and the last horizontal stage, between neighbouring
// words, is folded into max(|a|, |b|), so no transpose is needed. The
// compiler clears the upper vector state before returning.
#define YATZ_SATD_KERNEL satd_avx2
#include "yatz/common/x86/pixel-cmp.h"

#if YATZ_BIT_DEPTH == 8

#include <immintrin.h>

#include "yatz/common/x86/pixel-lanes.h"

namespace {

// Row differences of pair sums and pair differences: |word| <= 510.
inline __m256i hdiff(__m256i a, __m256i b, __m256i hmul)
{
    return _mm256_sub_epi16(_mm256_maddubs_epi16(a, hmul), _mm256_maddubs_epi16(b, hmul));
}

// One 16-sample row in both 128-bit halves.
inline __m256i row16x2(const pixel* p)
{
    return _mm256_broadcastsi128_si256(_mm_loadu_si128((const __m128i*)p));
}

// Rows r and r + 4 of an 8-wide block, each twice in its half.
inline __m256i rows8x2(const pixel* p, intptr_t stride)
{
    return _mm256_blend_epi32(_mm256_broadcastq_epi64(_mm_loadl_epi64((const __m128i*)p)),
                              _mm256_broadcastq_epi64(_mm_loadl_epi64((const __m128i*)(p + 4 * stride))), 0xf0);
}

template<int W>
inline __m256i hrow(const pixel* a, intptr_t sa, const pixel* b, intptr_t sb, __m256i hmul)
{
    return W == 16 ? hdiff(row16x2(a), row16x2(b), hmul) : hdiff(rows8x2(a, sa), rows8x2(b, sb), hmul);
}

// Four rows from y (16 wide) or one 8x8 tile (8 wide): the vertical
// stages, then max(|w|, |w'|) of each even word w and its odd neighbour w'
// in the even word (at most 2040). The odd words keep |w'|; the caller
// drops them. Rows 0 and 1 are reduced to their sum and difference before
// rows 2 and 3 are loaded, which keeps the step in the eight registers.
template<int W>
inline __m256i satd_step(const pixel* a, intptr_t sa, const pixel* b, intptr_t sb, __m256i hmul)
{
    const __m256i r0 = hrow<W>(a, sa, b, sb, hmul), r1 = hrow<W>(a + sa, sa, b + sb, sb, hmul);
    __m256i s0 = _mm256_add_epi16(r0, r1), s1 = _mm256_sub_epi16(r0, r1);
    __asm__("" : "+x"(s0), "+x"(s1));
    const __m256i r2 = hrow<W>(a + 2 * sa, sa, b + 2 * sb, sb, hmul);
    const __m256i r3 = hrow<W>(a + 3 * sa, sa, b + 3 * sb, sb, hmul);
    const __m256i s2 = _mm256_add_epi16(r2, r3), s3 = _mm256_sub_epi16(r2, r3);
    const __m256i t[4] = {_mm256_abs_epi16(_mm256_add_epi16(s0, s2)), _mm256_abs_epi16(_mm256_sub_epi16(s0, s2)),
                          _mm256_abs_epi16(_mm256_add_epi16(s1, s3)), _mm256_abs_epi16(_mm256_sub_epi16(s1, s3))};
    __m256i m[4];
    for (int i = 0; i < 4; i++)
        m[i] = _mm256_max_epi16(t[i], _mm256_srli_epi32(t[i], 16));
    return _mm256_add_epi16(_mm256_add_epi16(m[0], m[1]), _mm256_add_epi16(m[2], m[3]));
}

// The even words gather at most 4 steps' maxima of 4 rows (16 x 2040);
// the odd words may wrap, as the mask that widens the even ones drops
// them. The callers wait for the sum: a mask is two cycles shorter than a
// multiply-add.
template<int W, int H>
int satd_avx2(pixel* a, intptr_t sa, pixel* b, intptr_t sb)
{
    static_assert(W == 16 || W == 8, "8- and 16-wide blocks only");
    // 16 wide: sums in the low half, differences in the high; 8 wide: sums
    // in the low quarter of each half, differences in the high.
    const __m256i hmul = W == 16 ? _mm256_setr_epi8(1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
                                                    1, -1, 1, -1, 1, -1, 1, -1, 1, -1, 1, -1, 1, -1, 1, -1)
                                 : _mm256_setr_epi8(1, 1, 1, 1, 1, 1, 1, 1, 1, -1, 1, -1, 1, -1, 1, -1,
                                                    1, 1, 1, 1, 1, 1, 1, 1, 1, -1, 1, -1, 1, -1, 1, -1);
    __m256i acc = _mm256_setzero_si256();
    #pragma GCC unroll 4
    for (int y = 0; y < H; y += W == 16 ? 4 : 8) {
        // 16x16 moves the pointers: indexed from the block's start it kept
        // an address per row and spilled them; the smaller blocks do better
        // indexed.
        constexpr bool stepped = W == 16 && H == 16;
        const int row = stepped ? 0 : y;
        acc = _mm256_add_epi16(acc, satd_step<W>(a + row * sa, sa, b + row * sb, sb, hmul));
        if (stepped) {
            a += 4 * sa;
            b += 4 * sb;
            __asm__("" : "+r"(a), "+r"(b));
        }
        // Left free, the compiler ran the steps side by side and spilled
        // their maxima.
        __asm__("" : "+x"(acc));
    }
    const __m256i s = _mm256_and_si256(acc, _mm256_set1_epi32(0xffff));
    return sum_epi32(s);
}

} // namespace

extern "C" {
YATZ_X86_PIXEL_SATD_AVX2(YATZ_X86_DEFINE_SATD)
}

#endif
