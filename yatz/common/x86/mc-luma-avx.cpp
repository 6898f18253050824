// The 16-wide copies of the high-depth build on 256-bit AVX registers
// (moved as eight floats, 32 bytes a row).
#include "yatz/common/x86/mc.h"

#if YATZ_BIT_DEPTH != 8

#include <immintrin.h>

namespace {

inline void copy_rows(pixel* dst, intptr_t i_dst, const pixel* src, intptr_t i_src, int height)
{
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
