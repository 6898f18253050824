// The AVX-512 variance members: var with two 16-sample or four 8-sample
// rows per 512-bit register; var2 two rows per register, the 128-bit
// lanes holding U and V of the upper row, then U and V of the lower one
// (the source buffer's rows are contiguous, and two reconstruction rows
// are lined up lane by lane). Loads are unaligned and read only the
// rows' samples (8-bit var2: the whole 32-sample reconstruction rows). The upper
// vector state is cleared before returning.
#include <immintrin.h>

#include "yatz/common/x86/pixel-var-sse.h"

namespace {

struct VarAcc512
{
    __m512i sum = _mm512_setzero_si512(); // 16-bit lanes
    __m512i sqr = _mm512_setzero_si512(); // 32-bit lanes

    void add_words(__m512i w)
    {
        sum = _mm512_add_epi16(sum, w);
        sqr = _mm512_add_epi32(sqr, _mm512_madd_epi16(w, w));
    }
    __m512i sums32() const { return _mm512_madd_epi16(sum, _mm512_set1_epi16(1)); }
};

// Rows y to y + 1 (16 wide) or y to y + 3 (8 wide) as 32 words.
template<int W>
inline __m512i rows_as_words(const pixel* p, intptr_t stride)
{
#if YATZ_BIT_DEPTH == 8
    __m256i b;
    if (W == 16)
        b = _mm256_inserti128_si256(_mm256_castsi128_si256(load16(p)), load16(p + stride), 1);
    else
        b = _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_unpacklo_epi64(load8l(p), load8l(p + stride))),
                                    _mm_unpacklo_epi64(load8l(p + 2 * stride), load8l(p + 3 * stride)), 1);
    return _mm512_cvtepu8_epi16(b);
#else
    // Four 8-sample loads: both halves of two rows, or four rows.
    const intptr_t step = W == 16 ? 8 : stride, next = W == 16 ? stride : 2 * stride;
    __m512i v = _mm512_castsi128_si512(load16(p));
    v = _mm512_inserti32x4(v, load16(p + step), 1);
    v = _mm512_inserti32x4(v, load16(p + next), 2);
    return _mm512_inserti32x4(v, load16(p + next + step), 3);
#endif
}

// The 32-bit sums of 128-bit lanes 0 and 2, and of lanes 1 and 3.
inline int lanes_0_2(__m512i v)
{
    alignas(64) int32_t l[16];
    _mm512_store_si512(l, v);
    int sum = 0;
    for (int i = 0; i < 4; i++)
        sum += l[i] + l[8 + i];
    return sum;
}

inline int lanes_1_3(__m512i v)
{
    alignas(64) int32_t l[16];
    _mm512_store_si512(l, v);
    int sum = 0;
    for (int i = 0; i < 4; i++)
        sum += l[4 + i] + l[12 + i];
    return sum;
}

template<int W, int H>
uint64_t var_512(pixel* pix, intptr_t stride)
{
    VarAcc512 a;
    const int rows = W == 16 ? 2 : 4;
    for (int y = 0; y < H; y += rows)
        a.add_words(rows_as_words<W>(pix + y * stride, stride));
    const __m512i sums = a.sums32();
    const uint32_t sum = (uint32_t)(lanes_0_2(sums) + lanes_1_3(sums));
    const uint32_t sqr = (uint32_t)(lanes_0_2(a.sqr) + lanes_1_3(a.sqr));
    _mm256_zeroupper();
    return sum | (uint64_t)sqr << 32;
}

template<int H>
int var2_512(pixel* fenc, pixel* fdec, int ssd[2])
{
    VarAcc512 a;
    for (int y = 0; y < H; y += 2) {
        const pixel* s = fenc + y * YATZ_FENC_STRIDE;
        const pixel* r = fdec + y * YATZ_FDEC_STRIDE;
#if YATZ_BIT_DEPTH == 8
        const __m512i src = _mm512_cvtepu8_epi16(_mm256_loadu_si256((const __m256i*)s));
        const __m512i rec = _mm512_unpacklo_epi8(_mm512_loadu_si512(r), _mm512_setzero_si512());
#else
        const __m512i src = _mm512_loadu_si512(s);
        __m512i rec = _mm512_castsi128_si512(load16(r));
        rec = _mm512_inserti32x4(rec, load16(r + 16), 1);
        rec = _mm512_inserti32x4(rec, load16(r + YATZ_FDEC_STRIDE), 2);
        rec = _mm512_inserti32x4(rec, load16(r + YATZ_FDEC_STRIDE + 16), 3);
#endif
        a.add_words(_mm512_sub_epi16(src, rec));
    }
    const __m512i sums = a.sums32();
    const int result =
        var2_result(lanes_0_2(sums), lanes_0_2(a.sqr), lanes_1_3(sums), lanes_1_3(a.sqr), H == 8 ? 6 : 7, ssd);
    _mm256_zeroupper();
    return result;
}

} // namespace

#define YATZ_X86_DEFINE_VAR_512(fam, size, sfx)                                               \
    extern "C" uint64_t yatz_pixel_var_##size##_avx512(pixel* pix, intptr_t stride)           \
    {                                                                                         \
        return var_512<YATZ_W_##size, YATZ_H_##size>(pix, stride);                            \
    }
YATZ_X86_PIXEL_VAR_AVX512(YATZ_X86_DEFINE_VAR_512)

extern "C" int yatz_pixel_var2_8x8_avx512(pixel* fenc, pixel* fdec, int ssd[2])
{
    return var2_512<8>(fenc, fdec, ssd);
}
extern "C" int yatz_pixel_var2_8x16_avx512(pixel* fenc, pixel* fdec, int ssd[2])
{
    return var2_512<16>(fenc, fdec, ssd);
}
