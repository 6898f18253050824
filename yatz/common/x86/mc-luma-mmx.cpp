// Block copies on the 64-bit MMX registers, widths 4, 8 and 16 samples.
#include "yatz/common/x86/mc.h"

#include <mmintrin.h>

#include <cstring>

namespace {

// Copies pixel blocks row by row through one shared template, with the width fixed at compile time
// as a byte count and the height given at run time. The exported members differ only in that byte
// count, and the table at the end lets callers pick one by width. Strides count samples, and
// neither pointer needs alignment.
inline __m64 load8(const void* p)
{
    return *(const __m64_u*)p;
}

inline void store8(void* p, __m64 v)
{
    *(__m64_u*)p = v;
}

// Rows of `bytes` bytes (a multiple of 8, or 4).
template<int BYTES>
inline void copy_rows(pixel* dst, intptr_t i_dst, const pixel* src, intptr_t i_src, int height)
{
    for (int y = 0; y < height; y++, dst += i_dst, src += i_src) {
        // One-byte samples bring the 4-wide copy here; with two-byte samples it spans 8 bytes and
        // takes the register path.
        if (BYTES == 4) {
            uint32_t v;
            memcpy(&v, src, 4);
            memcpy(dst, &v, 4);
            continue;
        }
        __m64 v[BYTES / 8];
        #pragma GCC unroll 8
        for (int i = 0; i < BYTES / 8; i++)
            v[i] = load8((const uint8_t*)src + 8 * i);
        #pragma GCC unroll 8
        for (int i = 0; i < BYTES / 8; i++)
            store8((uint8_t*)dst + 8 * i, v[i]);
    }
}

} // namespace

extern "C" {

void yatz_mc_copy_w4_mmx(pixel* dst, intptr_t i_dst, pixel* src, intptr_t i_src, int height)
{
    copy_rows<4 * sizeof(pixel)>(dst, i_dst, src, i_src, height);
}

void yatz_mc_copy_w8_mmx(pixel* dst, intptr_t i_dst, pixel* src, intptr_t i_src, int height)
{
    copy_rows<8 * sizeof(pixel)>(dst, i_dst, src, i_src, height);
}

void yatz_mc_copy_w16_mmx(pixel* dst, intptr_t i_dst, pixel* src, intptr_t i_src, int height)
{
    copy_rows<16 * sizeof(pixel)>(dst, i_dst, src, i_src, height);
}

}

// Indexed by width >> 2, so 4, 8 and 16 land in slots 1, 2 and 4; widths 12 and 20 would fetch a
// null pointer.
const yatz_copy_fn yatz_mc_copy_wtab_mmx[6] = {nullptr, yatz_mc_copy_w4_mmx, yatz_mc_copy_w8_mmx, nullptr,
                                               yatz_mc_copy_w16_mmx, nullptr};
