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

inline int lo_half(__m256i v)
{
    return sum_epi32(_mm256_castsi256_si128(v));
}

inline int hi_half(__m256i v)
{
    return sum_epi32(_mm256_extracti128_si256(v, 1));
}

template<int H>
int var2_256(pixel* fenc, pixel* fdec, int ssd[2])
{
    VarAcc256 a;
    for (int y = 0; y < H; y++) {
        const pixel* r = fdec + y * YATZ_FDEC_STRIDE;
#if YATZ_BIT_DEPTH == 8
        const __m256i rec = _mm256_unpacklo_epi8(_mm256_loadu_si256((const __m256i*)r), _mm256_setzero_si256());
#else
        const __m256i rec = _mm256_inserti128_si256(_mm256_castsi128_si256(load16(r)), load16(r + 16), 1);
#endif
        a.add_words(_mm256_sub_epi16(row16(fenc + y * YATZ_FENC_STRIDE), rec));
    }
    const __m256i sums = a.sums32();
    const int r = var2_result(lo_half(sums), lo_half(a.sqr), hi_half(sums), hi_half(a.sqr), H == 8 ? 6 : 7, ssd);
    _mm256_zeroupper();
    return r;
}

} // namespace

extern "C" uint64_t yatz_pixel_var_16x16_avx2(pixel* pix, intptr_t stride)
{
    VarAcc256 a;
    for (int y = 0; y < 16; y++)
        a.add_words(row16(pix + y * stride));
    const __m256i sums = a.sums32();
    const uint32_t sum = (uint32_t)(lo_half(sums) + hi_half(sums));
    const uint32_t sqr = (uint32_t)(lo_half(a.sqr) + hi_half(a.sqr));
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
