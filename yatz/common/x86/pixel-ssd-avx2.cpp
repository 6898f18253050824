// The AVX2 SSD members of width 16: one row per 256-bit register, 8-bit
// rows zero-extended to words straight from memory (one instruction per
// row and block; interleaving two rows' bytes against (+1, -1) took two
// inserts, two unpacks and two multiply-adds more per row pair); two
// accumulators take alternate rows, which halves the chain of additions.
// High depth: one row per register and step. The upper vector state is
// cleared before returning.
#include "yatz/common/x86/pixel-lanes.h"
#include "yatz/common/x86/pixel.h"

#include <immintrin.h>

namespace {

// One 16-sample row as sixteen words.
inline __m256i row(const pixel* p)
{
#if YATZ_BIT_DEPTH == 8
    return _mm256_cvtepu8_epi16(_mm_loadu_si128((const __m128i*)p));
#else
    return _mm256_loadu_si256((const __m256i*)p);
#endif
}

template<int H>
int ssd_16(pixel* a, intptr_t sa, pixel* b, intptr_t sb)
{
#if YATZ_BIT_DEPTH == 8
    __m256i acc = _mm256_setzero_si256(), acc1 = _mm256_setzero_si256();
    #pragma GCC unroll 16
    for (int y = 0; y < H; y += 2) {
        const __m256i d0 = _mm256_sub_epi16(row(a), row(b));
        const __m256i d1 = _mm256_sub_epi16(row(a + sa), row(b + sb));
        acc = _mm256_add_epi32(acc, _mm256_madd_epi16(d0, d0));
        acc1 = _mm256_add_epi32(acc1, _mm256_madd_epi16(d1, d1));
        a += 2 * sa;
        b += 2 * sb;
    }
    acc = _mm256_add_epi32(acc, acc1);
#else
    // High depth as before: the unrolled two-accumulator loop measured
    // slower here.
    __m256i acc = _mm256_setzero_si256();
    for (int y = 0; y < H; y++) {
        const __m256i d = _mm256_sub_epi16(row(a + y * sa), row(b + y * sb));
        acc = _mm256_add_epi32(acc, _mm256_madd_epi16(d, d));
    }
#endif
    const int r = sum_epi32(acc);
    _mm256_zeroupper();
    return r;
}

} // namespace

extern "C" int yatz_pixel_ssd_16x16_avx2(pixel* a, intptr_t sa, pixel* b, intptr_t sb)
{
    return ssd_16<16>(a, sa, b, sb);
}
extern "C" int yatz_pixel_ssd_16x8_avx2(pixel* a, intptr_t sa, pixel* b, intptr_t sb)
{
    return ssd_16<8>(a, sa, b, sb);
}
