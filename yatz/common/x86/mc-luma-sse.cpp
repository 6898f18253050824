// Block copies on 128-bit SSE registers (moved as four floats, which SSE
// without SSE2 allows): the 16-wide copies, and in the high-depth build
// the 8-wide one.
#include "yatz/common/x86/mc.h"

#include <xmmintrin.h>

namespace {

// ALIGNED_SRC: aligned loads as well; the destination is always 16-byte aligned.
template<int BYTES, bool ALIGNED_SRC>
inline void copy_rows(pixel* dst, intptr_t i_dst, const pixel* src, intptr_t i_src, int height)
{
    // A macroblock's 16 rows: the macroblock cache loads its source rows
    // from a picture written by non-temporal stores, so each row is a miss.
    // Loads issued ahead of their stores, as many as the eight registers
    // hold, start that many misses at once, where the row loop reaches the
    // next load only after its stores and pointer steps.
    if (height == 16) {
        constexpr int V = BYTES / 16, ROWS = 8 / V;
        #pragma GCC unroll 4
        for (int group = 0; group < 16 / ROWS; group++, dst += ROWS * i_dst, src += ROWS * i_src) {
            __m128 v[ROWS * V];
            #pragma GCC unroll 8
            for (int k = 0; k < ROWS * V; k++) {
                const float* p = (const float*)(src + (k / V) * i_src) + 4 * (k % V);
                v[k] = ALIGNED_SRC ? _mm_load_ps(p) : _mm_loadu_ps(p);
            }
            #pragma GCC unroll 8
            for (int k = 0; k < ROWS * V; k++)
                _mm_store_ps((float*)(dst + (k / V) * i_dst) + 4 * (k % V), v[k]);
        }
        return;
    }
    for (int y = 0; y < height; y++, dst += i_dst, src += i_src) {
        __m128 v[BYTES / 16];
        #pragma GCC unroll 4
        for (int i = 0; i < BYTES / 16; i++)
            v[i] = ALIGNED_SRC ? _mm_load_ps((const float*)src + 4 * i) : _mm_loadu_ps((const float*)src + 4 * i);
        #pragma GCC unroll 4
        for (int i = 0; i < BYTES / 16; i++)
            _mm_store_ps((float*)dst + 4 * i, v[i]);
    }
}

} // namespace

extern "C" {

#if YATZ_BIT_DEPTH != 8
void yatz_mc_copy_w8_sse(pixel* dst, intptr_t i_dst, pixel* src, intptr_t i_src, int height)
{
    copy_rows<16, false>(dst, i_dst, src, i_src, height);
}
#endif

void yatz_mc_copy_w16_sse(pixel* dst, intptr_t i_dst, pixel* src, intptr_t i_src, int height)
{
    copy_rows<16 * sizeof(pixel), false>(dst, i_dst, src, i_src, height);
}

void yatz_mc_copy_w16_aligned_sse(pixel* dst, intptr_t i_dst, pixel* src, intptr_t i_src, int height)
{
    copy_rows<16 * sizeof(pixel), true>(dst, i_dst, src, i_src, height);
}

}

#if YATZ_BIT_DEPTH == 8
const yatz_copy_fn yatz_mc_copy_wtab_sse[6] = {nullptr, yatz_mc_copy_w4_mmx, yatz_mc_copy_w8_mmx, nullptr,
                                               yatz_mc_copy_w16_sse, nullptr};
#else
const yatz_copy_fn yatz_mc_copy_wtab_sse[6] = {nullptr, yatz_mc_copy_w4_mmx, yatz_mc_copy_w8_sse, nullptr,
                                               yatz_mc_copy_w16_sse, nullptr};
#endif
