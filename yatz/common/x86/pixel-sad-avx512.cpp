// The AVX-512 block SAD members (8-bit). 16-wide blocks whose first stride
// is 16 (the source buffer) read the first block as one run of 64 bytes per
// four rows and gather four rows of the second into a 512-bit register;
// with any other first stride they take the two-row 128-bit body, which
// needs the first block's 16-byte row alignment. 8-wide blocks whose first
// stride is 16 pick the first block's four rows out of two 32-byte loads
// and put four rows of the second into a 256-bit register; with any other
// stride, and for 4-wide blocks, two or four rows share a 128-bit register.
// No member reads past the last row of either block, and each reads
// exactly W samples a row of the second. The compiler clears the upper
// vector state before returning.
#include "yatz/common/x86/pixel-cmp.h"

#include <cstring>
#include <immintrin.h>

namespace {

#if YATZ_BIT_DEPTH == 8

#define YATZ_SAD_LOAD_avx512 0

inline __m128i load32(const pixel* p)
{
    int v;
    memcpy(&v, p, 4);
    return _mm_cvtsi32_si128(v);
}

inline long long load64(const pixel* p)
{
    long long v;
    memcpy(&v, p, 8);
    return v;
}

inline int fold(__m128i v)
{
    return _mm_cvtsi128_si32(_mm_add_epi32(v, _mm_unpackhi_epi64(v, v)));
}

// The sum of the eight 64-bit lanes, in registers (a store to an aligned
// stack array would cost this function a 64-byte stack realignment).
inline int fold512(__m512i v)
{
    const __m256i h = _mm256_add_epi64(_mm512_maskz_extracti64x4_epi64((__mmask8)-1, v, 0),
                                       _mm512_maskz_extracti64x4_epi64((__mmask8)-1, v, 1));
    return fold(_mm_add_epi64(_mm256_castsi256_si128(h), _mm256_extracti128_si256(h, 1)));
}

// Hides the pointers' values from the compiler where a path for other
// strides starts: it otherwise set up that path's row addresses above the
// test of the stride, spilling them, and the stack realignment the spills
// need then cost the source-buffer path of the member as well.
inline void opaque(const pixel*& a, const pixel*& b)
{
    __asm__("" : "+r"(a), "+r"(b));
}

// Rows 0 and 1 of p in the two 128-bit lanes.
inline __m256i rows2(const pixel* p, intptr_t stride)
{
    return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128((const __m128i*)p)),
                                   _mm_loadu_si128((const __m128i*)(p + stride)), 1);
}

// The contiguous source path. Four rows of b are two independent 256-bit
// row pairs joined by one insert: a chain of three 128-bit inserts into
// one register measured slower than the portable kernel. Rows are reached
// from one pointer that moves two rows at a time, as [b] and [b + sb]:
// i386 has too few registers for a precomputed address per row, which the
// compiler would otherwise keep (spilling some into mask registers) for
// the whole unrolled loop.
template<int H>
inline int sad16_contiguous(const pixel* a, const pixel* b, intptr_t sb)
{
    __m512i acc = _mm512_setzero_si512();
    #pragma GCC unroll 4
    for (int y = 0; y < H; y += 4) {
        const __m256i r01 = rows2(b, sb);
        b += 2 * sb;
        const __m256i r23 = rows2(b, sb);
        b += 2 * sb;
        const __m512i r = _mm512_maskz_inserti64x4((__mmask8)-1, _mm512_castsi256_si512(r01), r23, 1);
        acc = _mm512_add_epi32(acc, _mm512_sad_epu8(_mm512_loadu_si512(a + y * 16), r));
    }
    return fold512(acc);
}

// Any other first stride: two rows a step, 16-byte-aligned rows of a.
template<int H>
inline int sad16_strided(const pixel* a, intptr_t sa, const pixel* b, intptr_t sb)
{
    opaque(a, b);
    __m128i acc0 = _mm_setzero_si128(), acc1 = _mm_setzero_si128();
    #pragma GCC unroll 16
    for (int y = 0; y < H; y += 2) {
        acc0 = _mm_add_epi32(acc0, _mm_sad_epu8(_mm_load_si128((const __m128i*)a), _mm_loadu_si128((const __m128i*)b)));
        acc1 = _mm_add_epi32(acc1, _mm_sad_epu8(_mm_load_si128((const __m128i*)(a + sa)),
                                                _mm_loadu_si128((const __m128i*)(b + sb))));
        a += 2 * sa;
        b += 2 * sb;
        // Keeps the compiler from forming every row's sum before adding any.
        __asm__("" : "+x"(acc0), "+x"(acc1));
    }
    return fold(_mm_add_epi32(acc0, acc1));
}

// 8-wide rows of b in the four 64-bit lanes of a 256-bit register; moves b
// four rows on. Rows 1 to 3 come broadcast from memory (a load, no
// shuffle) and blends, which any vector port executes, put them in place:
// cheaper than merging rows by unpacks and an insert, which all compete
// for the shuffle ports.
inline __m256i rows4_8(const pixel*& b, intptr_t sb)
{
    const __m256i r0 = _mm256_castsi128_si256(_mm_loadl_epi64((const __m128i*)b));
    const __m256i r1 = _mm256_set1_epi64x(load64(b + sb));
    b += 2 * sb;
    const __m256i r2 = _mm256_set1_epi64x(load64(b));
    const __m256i r3 = _mm256_set1_epi64x(load64(b + sb));
    b += 2 * sb;
    return _mm256_blend_epi32(_mm256_blend_epi32(r0, r1, 0x0c), _mm256_blend_epi32(r2, r3, 0xc0), 0xf0);
}

// 8-wide with the source's stride of 16: rows y and y + 1 of a are 64-bit
// lanes 0 and 2 of the 32 bytes from row y, rows y + 2 and y + 3 lanes 1
// and 3 of the 32 bytes that end with row y + 3's block samples; one
// two-source permute gathers them. Nothing right of the last row is read.
template<int H>
inline int sad8_contiguous(const pixel* a, const pixel* b, intptr_t sb)
{
    const __m256i pick = _mm256_setr_epi64x(0, 2, 5, 7);
    __m256i acc = _mm256_setzero_si256();
    #pragma GCC unroll 4
    for (int y = 0; y < H; y += 4) {
        const __m256i f = _mm256_permutex2var_epi64(_mm256_loadu_si256((const __m256i*)(a + y * 16)), pick,
                                                    _mm256_loadu_si256((const __m256i*)(a + y * 16 + 24)));
        acc = _mm256_add_epi32(acc, _mm256_sad_epu8(f, rows4_8(b, sb)));
    }
    return fold(_mm_add_epi32(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1)));
}

// 8-wide with any other first stride: row y + 1 is broadcast into the
// high lane of row y's register under a mask, straight from memory; steps
// alternate between two accumulators, which halves the chain of additions.
// The pointers move two rows a step: precomputed row addresses do not fit
// i386's registers (the compiler spilled them, some into mask registers).
template<int H>
inline int sad8_strided(const pixel* a, intptr_t sa, const pixel* b, intptr_t sb)
{
    opaque(a, b);
    const __mmask8 high = 0x2;
    __m128i acc = _mm_setzero_si128(), acc1 = _mm_setzero_si128();
    #pragma GCC unroll 2
    for (int y = 0; y < H; y += 4) {
        const __m128i f0 = _mm_mask_mov_epi64(_mm_loadl_epi64((const __m128i*)a), high, _mm_set1_epi64x(load64(a + sa)));
        const __m128i c0 = _mm_mask_mov_epi64(_mm_loadl_epi64((const __m128i*)b), high, _mm_set1_epi64x(load64(b + sb)));
        acc = _mm_add_epi32(acc, _mm_sad_epu8(f0, c0));
        a += 2 * sa;
        b += 2 * sb;
        if (y + 2 < H) {
            const __m128i f1 = _mm_mask_mov_epi64(_mm_loadl_epi64((const __m128i*)a), high, _mm_set1_epi64x(load64(a + sa)));
            const __m128i c1 = _mm_mask_mov_epi64(_mm_loadl_epi64((const __m128i*)b), high, _mm_set1_epi64x(load64(b + sb)));
            acc1 = _mm_add_epi32(acc1, _mm_sad_epu8(f1, c1));
            a += 2 * sa;
            b += 2 * sb;
        }
    }
    return fold(_mm_add_epi32(acc, acc1));
}

template<int H>
int sad4(const pixel* a, intptr_t sa, const pixel* b, intptr_t sb)
{
    __m128i acc = _mm_setzero_si128();
    #pragma GCC unroll 16
    for (int y = 0; y < H; y += 4) {
        const __m128i f = _mm_unpacklo_epi64(_mm_unpacklo_epi32(load32(a + y * sa), load32(a + (y + 1) * sa)),
                                             _mm_unpacklo_epi32(load32(a + (y + 2) * sa), load32(a + (y + 3) * sa)));
        const __m128i c = _mm_unpacklo_epi64(_mm_unpacklo_epi32(load32(b + y * sb), load32(b + (y + 1) * sb)),
                                             _mm_unpacklo_epi32(load32(b + (y + 2) * sb), load32(b + (y + 3) * sb)));
        acc = _mm_add_epi32(acc, _mm_sad_epu8(f, c));
    }
    return fold(acc);
}

template<int W, int H, int N, int L>
void sad_xn(const pixel* a, intptr_t sa, pixel* const* cand, intptr_t sb, int* scores)
{
    static_assert(N == 1, "single blocks only");
    const pixel* b = cand[0];
    if (W == 16)
        scores[0] = sa == 16 ? sad16_contiguous<H>(a, b, sb) : sad16_strided<H>(a, sa, b, sb);
    else if (W == 8)
        scores[0] = sa == 16 ? sad8_contiguous<H>(a, b, sb) : sad8_strided<H>(a, sa, b, sb);
    else
        scores[0] = sad4<H>(a, sa, b, sb);
}

#endif

} // namespace

extern "C" {
YATZ_X86_PIXEL_SAD_AVX512(YATZ_X86_DEFINE_SAD)
}
