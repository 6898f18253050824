// The 16-wide average that needs no line test: source 2 lies 0 or 1 bytes
// after source 1 modulo 16 (all planes of a frame share alignment and
// stride), so k = (source 1 + source 2) mod 32 names the pair of offsets and
// one of 32 row loops extracts both rows from aligned loads with palignr.
// Also the SSSE3 luma wrappers (8-bit build only).
#include "yatz/common/x86/mc-luma.h"

#if YATZ_BIT_DEPTH == 8

#include <tmmintrin.h>

#include <utility>

namespace {

// The 16 bytes at offset OFF (0 ... 15) of the aligned words at `base`.
template<int OFF>
inline __m128i extract(const uint8_t* base)
{
    if (OFF == 0)
        return _mm_load_si128((const __m128i*)base);
    return _mm_alignr_epi8(_mm_load_si128((const __m128i*)(base + 16)), _mm_load_si128((const __m128i*)base),
                           OFF & 15);
}

template<int K>
YATZ_REGARGS void avg2_row_loop(pixel* dst, intptr_t i_dst, pixel* src1, intptr_t i_src, pixel* src2, int height)
{
    // Offsets of the two sources in their aligned words (src2 = src1 + (K & 1)
    // modulo 16, in its own plane).
    constexpr int off1 = K >> 1, off2 = ((K >> 1) + (K & 1)) & 15;
    const pixel* base1 = src1 - off1;
    const pixel* base2 = src2 - off2;
    for (int y = 0; y < height; y++, dst += i_dst, base1 += i_src, base2 += i_src)
        _mm_store_si128((__m128i*)dst, _mm_avg_epu8(extract<off1>(base1), extract<off2>(base2)));
}

template<int... K>
struct Loops
{
    static constexpr yatz_avg2_fn table[sizeof...(K)] = {avg2_row_loop<K>...};
};

template<int... K>
Loops<K...> loops(std::integer_sequence<int, K...>);

using AllLoops = decltype(loops(std::make_integer_sequence<int, 32>()));

} // namespace

extern "C" void yatz_pixel_avg2_w16_cache64_ssse3(pixel* dst, intptr_t i_dst, pixel* src1, intptr_t i_src,
                                                  pixel* src2, int height)
{
    const int k = (int)(((uintptr_t)src1 + (uintptr_t)src2) & 31);
    AllLoops::table[k](dst, i_dst, src1, i_src, src2, height);
}

const yatz_avg2_fn yatz_pixel_avg_wtab_cache64_ssse3[6] = {nullptr,
                                                           yatz_pixel_avg2_w4_mmx2,
                                                           yatz_pixel_avg2_w8_cache64_mmx2,
                                                           yatz_pixel_avg2_w16_cache64_ssse3,
                                                           yatz_pixel_avg2_w16_cache64_ssse3,
                                                           yatz_pixel_avg2_w20_cache64_sse2};
const yatz_avg2_fn yatz_pixel_avg_wtab_cache64_ssse3_atom[6] = {nullptr,
                                                                yatz_pixel_avg2_w4_mmx2,
                                                                yatz_pixel_avg2_w8_mmx2,
                                                                yatz_pixel_avg2_w16_cache64_ssse3,
                                                                yatz_pixel_avg2_w16_cache64_ssse3,
                                                                yatz_pixel_avg2_w20_sse2};
YATZ_X86_DEFINE_LUMA(cache64_ssse3, yatz_pixel_avg_wtab_cache64_ssse3, yatz_mc_copy_wtab_sse)
YATZ_X86_DEFINE_LUMA(cache64_ssse3_atom, yatz_pixel_avg_wtab_cache64_ssse3_atom, yatz_mc_copy_wtab_sse)

#endif
