// The 16-wide copies of the high-depth build on 256-bit AVX registers
// (moved as eight floats, 32 bytes a row).
#include "yatz/common/x86/mc.h"

#if YATZ_BIT_DEPTH != 8

#include <immintrin.h>

namespace {

inline void copy_rows(pixel* dst, intptr_t i_dst, const pixel* src, intptr_t i_src, int height)
{
    // A macroblock's 16 rows, eight loads issued ahead of their stores:
    // the macroblock cache's source rows are misses (the picture was
    // written by non-temporal stores), and the row loop would reach each
    // next load only after its store and pointer steps.
    if (height == 16) {
        #pragma GCC unroll 2
        for (int half = 0; half < 2; half++, dst += 8 * i_dst, src += 8 * i_src) {
            __m256 v[8];
            #pragma GCC unroll 8
            for (int y = 0; y < 8; y++)
                v[y] = _mm256_loadu_ps((const float*)(src + y * i_src));
            #pragma GCC unroll 8
            for (int y = 0; y < 8; y++)
                _mm256_storeu_ps((float*)(dst + y * i_dst), v[y]);
        }
        return;
    }
    for (int y = 0; y < height; y++, dst += i_dst, src += i_src)
        _mm256_storeu_ps((float*)dst, _mm256_loadu_ps((const float*)src));
}

} // namespace

extern "C" {

void yatz_mc_copy_w16_avx(pixel* dst, intptr_t i_dst, pixel* src, intptr_t i_src, int height)
{
    copy_rows(dst, i_dst, src, i_src, height);
}

// Callers' blocks are 16-byte aligned; the unaligned forms cost nothing
// more on aligned data.
void yatz_mc_copy_w16_aligned_avx(pixel* dst, intptr_t i_dst, pixel* src, intptr_t i_src, int height)
{
    copy_rows(dst, i_dst, src, i_src, height);
}

}

const yatz_copy_fn yatz_mc_copy_wtab_avx[6] = {nullptr, yatz_mc_copy_w4_mmx, yatz_mc_copy_w8_sse, nullptr,
                                               yatz_mc_copy_w16_avx, nullptr};

#endif
