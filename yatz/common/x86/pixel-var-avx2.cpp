// The AVX2 variance members: var 16x16 with each row zero-extended to
// sixteen words (8-bit) or loaded whole; var2 one row per register, U in
// the low 128-bit half and V in the high one (8-bit: the reconstruction
// row's 32 bytes widened lane by lane from their low 8 bytes). The upper
// vector state is cleared before returning.
#include <immintrin.h>

#include "yatz/common/x86/pixel-var-sse.h"

namespace {

struct VarAcc256
{
    __m256i sum = _mm256_setzero_si256(); // 16-bit lanes
    __m256i sqr = _mm256_setzero_si256(); // 32-bit lanes

    void add_words(__m256i w)
    {
        sum = _mm256_add_epi16(sum, w);
        sqr = _mm256_add_epi32(sqr, _mm256_madd_epi16(w, w));
    }
    __m256i sums32() const { return _mm256_madd_epi16(sum, _mm256_set1_epi16(1)); }
};

inline __m256i row16(const pixel* p)
{
#if YATZ_BIT_DEPTH == 8
    return _mm256_cvtepu8_epi16(load16(p));
#else
    return _mm256_loadu_si256((const __m256i*)p);
#endif
}

// Per 128-bit half: (sum, sum, squares, squares), the four totals reduced
// together.
inline __m256i half_totals(const VarAcc256& a)
{
    const __m256i sums = a.sums32();
    const __m256i t = _mm256_add_epi32(_mm256_unpacklo_epi64(sums, a.sqr), _mm256_unpackhi_epi64(sums, a.sqr));
    return _mm256_add_epi32(t, _mm256_shuffle_epi32(t, 0xb1));
}

// A residual row: U in the low half, V in the high one.
inline __m256i var2_row(const pixel* fenc, const pixel* fdec)
{
#if YATZ_BIT_DEPTH == 8
    const __m256i rec = _mm256_unpacklo_epi8(_mm256_loadu_si256((const __m256i*)fdec), _mm256_setzero_si256());
#else
    const __m256i rec = _mm256_inserti128_si256(_mm256_castsi128_si256(load16(fdec)), load16(fdec + 16), 1);
#endif
    return _mm256_sub_epi16(row16(fenc), rec);
}

template<int H>
int var2_256(pixel* fenc, pixel* fdec, int ssd[2])
{
    VarAcc256 a;
    for (int y = 0; y < H; y++) {
        a.add_words(var2_row(fenc + y * YATZ_FENC_STRIDE, fdec + y * YATZ_FDEC_STRIDE));
        // Left free, the compiler computes every row's words before adding
        // any and spills them.
        __asm__("" : "+x"(a.sum), "+x"(a.sqr));
    }
    const __m256i t = half_totals(a);
    const __m128i u = _mm256_castsi256_si128(t), v = _mm256_extracti128_si256(t, 1);
    const int r = var2_result(_mm_cvtsi128_si32(u), _mm_extract_epi32(u, 2), _mm_cvtsi128_si32(v),
                              _mm_extract_epi32(v, 2), H == 8 ? 6 : 7, ssd);
    _mm256_zeroupper();
    return r;
}

} // namespace

extern "C" uint64_t yatz_pixel_var_16x16_avx2(pixel* pix, intptr_t stride)
{
    VarAcc256 a;
    for (int y = 0; y < 16; y++) {
        a.add_words(row16(pix + y * stride));
        __asm__("" : "+x"(a.sum), "+x"(a.sqr)); // as in var2_256
    }
    const __m256i t = half_totals(a);
    const __m128i u = _mm_add_epi32(_mm256_castsi256_si128(t), _mm256_extracti128_si256(t, 1));
    const uint32_t sum = (uint32_t)_mm_cvtsi128_si32(u), sqr = (uint32_t)_mm_extract_epi32(u, 2);
    _mm256_zeroupper();
    return sum | (uint64_t)sqr << 32;
}

extern "C" int yatz_pixel_var2_8x8_avx2(pixel* fenc, pixel* fdec, int ssd[2])
{
    return var2_256<8>(fenc, fdec, ssd);
}
extern "C" int yatz_pixel_var2_8x16_avx2(pixel* fenc, pixel* fdec, int ssd[2])
{
    return var2_256<16>(fenc, fdec, ssd);
}
