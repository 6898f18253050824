// The AVX2 block SAD and vsad members of the high-depth build: one 16-sample
// row per 256-bit register, 16-bit lanes (at most 16 x 1023 for 16x16, 31
// differences of 1023 for vsad), widened once at the end. The compiler
// clears the upper vector state before returning.
#include "yatz/common/x86/pixel-cmp.h"

#include <immintrin.h>

namespace {

#if YATZ_BIT_DEPTH != 8

#define YATZ_SAD_LOAD_avx2 0

inline __m256i row16(const pixel* p)
{
    return _mm256_loadu_si256((const __m256i*)p);
}

inline int sum_i16(__m256i v)
{
    __m256i s = _mm256_madd_epi16(v, _mm256_set1_epi16(1));
    __m128i t = _mm_add_epi32(_mm256_castsi256_si128(s), _mm256_extracti128_si256(s, 1));
    t = _mm_add_epi32(t, _mm_shuffle_epi32(t, _MM_SHUFFLE(1, 0, 3, 2)));
    t = _mm_add_epi32(t, _mm_shuffle_epi32(t, _MM_SHUFFLE(2, 3, 0, 1)));
    return _mm_cvtsi128_si32(t);
}

template<int W, int H, int N, int L>
void sad_xn(const pixel* fenc, intptr_t fstride, pixel* const* cand, intptr_t stride, int* scores)
{
    static_assert(W == 16 && N == 1, "16-wide single blocks only");
    __m256i acc = _mm256_setzero_si256();
    #pragma GCC unroll 16
    for (int y = 0; y < H; y++)
        acc = _mm256_add_epi16(acc, _mm256_abs_epi16(_mm256_sub_epi16(row16(fenc + y * fstride),
                                                                      row16(cand[0] + y * stride))));
    scores[0] = sum_i16(acc);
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

#endif

} // namespace

extern "C" {
YATZ_X86_PIXEL_SAD_AVX2(YATZ_X86_DEFINE_SAD)
YATZ_X86_PIXEL_VSAD_AVX2(YATZ_X86_DEFINE_VSAD)
}
