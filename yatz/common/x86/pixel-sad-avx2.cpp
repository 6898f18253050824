// The AVX2 block SAD, vsad and multi-candidate SAD members. High depth: one
// 16-sample row per 256-bit register, 16-bit lanes (at most 16 x 1023 for
// 16x16, 31 differences of 1023 for vsad), widened once at the end; the
// multi-candidate sums are stored one int each. 8-bit (16-wide
// multi-candidate SAD only): two rows per register, psadbw, the sums packed
// into one 16-byte store (sad_x3's fourth int a copy of its third). The
// compiler clears the upper vector state before returning.
#include "yatz/common/x86/pixel-cmp.h"
#include "yatz/common/x86/pixel-lanes.h"

#include <immintrin.h>

namespace {

// Left to itself the compiler computes every row's sum before adding any
// and spills them; an empty asm per row keeps one accumulator per candidate.
template<int N>
inline void keep_in_registers(__m256i* acc)
{
    for (int i = 0; i < N; i++)
        __asm__("" : "+x"(acc[i]));
}

#if YATZ_BIT_DEPTH != 8

#define YATZ_SAD_LOAD_avx2 0

inline __m256i row16(const pixel* p)
{
    return _mm256_loadu_si256((const __m256i*)p);
}

inline int sum_i16(__m256i v)
{
    return sum_epi32(_mm256_madd_epi16(v, _mm256_set1_epi16(1)));
}

template<int W, int H, int N, int L>
void sad_xn(const pixel* fenc, intptr_t fstride, pixel* const* cand, intptr_t stride, int* scores)
{
    static_assert(W == 16, "16-wide blocks only");
    __m256i acc[N];
    #pragma GCC unroll 4
    for (int i = 0; i < N; i++)
        acc[i] = _mm256_setzero_si256();
    #pragma GCC unroll 16
    for (int y = 0; y < H; y++) {
        const __m256i f = row16(fenc + y * fstride);
        #pragma GCC unroll 4
        for (int i = 0; i < N; i++)
            acc[i] = _mm256_add_epi16(acc[i], _mm256_abs_epi16(_mm256_sub_epi16(f, row16(cand[i] + y * stride))));
        keep_in_registers<N>(acc);
    }
    #pragma GCC unroll 4
    for (int i = 0; i < N; i++)
        scores[i] = sum_i16(acc[i]);
}

// The rows of vsad (vsad_loop), one register each.
struct VsadSum
{
    __m256i acc = _mm256_setzero_si256();
    void add(const pixel* a, const pixel* b)
    {
        acc = _mm256_add_epi16(acc, _mm256_abs_epi16(_mm256_sub_epi16(row16(a), row16(b))));
    }
};

template<int L>
int vsad(const pixel* src, intptr_t stride, int height)
{
    VsadSum sum;
    vsad_loop(src, stride, height, sum);
    return sum_i16(sum.acc);
}

#else

#define YATZ_SAD_LOAD_avx2 0

// Rows y and y + 1 of a candidate in the two 128-bit lanes: the second row
// comes broadcast and a blend takes its upper half, which costs less than
// an insert (a shuffle).
inline __m256i rows2(const pixel* p, intptr_t stride)
{
    return _mm256_blend_epi32(_mm256_castsi128_si256(_mm_loadu_si128((const __m128i*)p)),
                              _mm256_broadcastsi128_si256(_mm_loadu_si128((const __m128i*)(p + stride))), 0xf0);
}

// psadbw leaves at most 8 x 255 per 64-bit lane and row pair, 8 x 2040 for
// 16 rows: the 16-bit adds and the signed-saturating packs keep every sum.
// The source rows y and y + 1 (32 contiguous bytes) are loaded once into a
// register for all candidates: folded into each psadbw they would cost a
// load per candidate, and loads bound these kernels.
template<int W, int H, int N, int L>
void sad_xn(const pixel* fenc, intptr_t fstride, pixel* const* cand, intptr_t stride, int* scores)
{
    static_assert(W == 16 && (N == 3 || N == 4), "16-wide multi-candidate blocks only");
    __m256i acc[4];
    const pixel* c[4];
    #pragma GCC unroll 4
    for (int i = 0; i < N; i++) {
        acc[i] = _mm256_setzero_si256();
        c[i] = cand[i];
    }
    #pragma GCC unroll 8
    for (int y = 0; y < H; y += 2) {
        __m256i f = _mm256_loadu_si256((const __m256i*)(fenc + y * fstride));
        keep_in_registers<1>(&f);
        #pragma GCC unroll 4
        for (int i = 0; i < N; i++) {
            acc[i] = _mm256_add_epi16(acc[i], _mm256_sad_epu8(rows2(c[i], stride), f));
            c[i] += 2 * stride;
        }
        keep_in_registers<N>(acc);
    }
    if (N == 3)
        acc[3] = acc[2];
    const __m256i sums = _mm256_hadd_epi32(_mm256_packs_epi32(acc[0], acc[1]), _mm256_packs_epi32(acc[2], acc[3]));
    _mm_storeu_si128((__m128i*)scores,
                    _mm_add_epi32(_mm256_castsi256_si128(sums), _mm256_extracti128_si256(sums, 1)));
}

#endif

} // namespace

extern "C" {
YATZ_X86_PIXEL_SAD_X3_AVX2(YATZ_X86_DEFINE_SAD_X3)
YATZ_X86_PIXEL_SAD_X4_AVX2(YATZ_X86_DEFINE_SAD_X4)
YATZ_X86_PIXEL_SAD_AVX2(YATZ_X86_DEFINE_SAD)
YATZ_X86_PIXEL_VSAD_AVX2(YATZ_X86_DEFINE_VSAD)
}
