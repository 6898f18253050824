// Chroma motion compensation in AVX2 encodings (8-bit): the byte
// multiply-add form, 8-wide blocks on 256-bit registers.
#include <immintrin.h>

#include "yatz/common/x86/mc-chroma.h"

#if YATZ_BIT_DEPTH == 8
extern "C" void yatz_mc_chroma_avx2(pixel* dstu, pixel* dstv, intptr_t i_dst, pixel* src, intptr_t i_src, int mvx,
                                    int mvy, int width, int height)
{
    if (width != 8) {
        mc_chroma_pshufb_body<false>(dstu, dstv, i_dst, src, i_src, mvx, mvy, width, height);
        return;
    }
    // A row's byte pairs of U0-3 V0-3 in the low lane and of U4-7 V4-7 in
    // the high lane: one shuffle and one multiply-add per weight pair cover
    // the row, where the 128-bit form needs two of each.
    const ChromaWeights c = chroma_setup(src, i_src, mvx, mvy);
    const __m256i order = _mm256_broadcastsi128_si256(_mm_setr_epi8(0, 2, 2, 4, 4, 6, 6, 8, 1, 3, 3, 5, 5, 7, 7, 9));
    const __m256i top = _mm256_set1_epi16((short)(c.ca | c.cb << 8));
    const __m256i bottom = _mm256_set1_epi16((short)(c.cc | c.cd << 8));
    const __m256i round = _mm256_set1_epi16(512);
    auto pairs = [&](const pixel* p) {
        return _mm256_shuffle_epi8(_mm256_loadu2_m128i((const __m128i*)(p + 8), (const __m128i*)p), order);
    };
    __m256i above = pairs(src);
    for (int y = 0; y < height; y++, dstu += i_dst, dstv += i_dst) {
        src += i_src;
        const __m256i below = pairs(src);
        const __m256i r = _mm256_mulhrs_epi16(
            _mm256_add_epi16(_mm256_maddubs_epi16(above, top), _mm256_maddubs_epi16(below, bottom)), round);
        const __m128i b = uv_rows(_mm_packus_epi16(_mm256_castsi256_si128(r), _mm256_extracti128_si256(r, 1)));
        _mm_storel_epi64((__m128i*)dstu, b);
        _mm_storeh_pd((double*)dstv, _mm_castsi128_pd(b));
        above = below;
    }
}
#endif
