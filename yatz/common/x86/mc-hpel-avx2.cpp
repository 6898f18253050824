// The half-sample filter in AVX2 encodings (8-bit): rows start on 32-byte
// boundaries and are filtered 32 columns per step in 256-bit registers; a
// row's last 16 columns, when its steps leave them, take the 128-bit row
// kernels, so every row covers exactly the columns of 16-column steps.
#include "yatz/common/x86/mc-hpel.h"

#if YATZ_BIT_DEPTH == 8
#include <immintrin.h>

namespace {

inline __m256i load32(const void* p) { return _mm256_loadu_si256((const __m256i*)p); }

inline __m256i tap16x16(__m256i m2, __m256i m1, __m256i p0, __m256i p1, __m256i p2, __m256i p3)
{
    const __m256i a = _mm256_add_epi16(m2, p3), b = _mm256_add_epi16(m1, p2), c = _mm256_add_epi16(p0, p1);
    const __m256i b5 = _mm256_add_epi16(b, _mm256_slli_epi16(b, 2));
    const __m256i c20 = _mm256_add_epi16(_mm256_slli_epi16(c, 4), _mm256_slli_epi16(c, 2));
    return _mm256_add_epi16(_mm256_sub_epi16(a, b5), c20);
}

inline __m256i round5x16(__m256i t) { return _mm256_srai_epi16(_mm256_add_epi16(t, _mm256_set1_epi16(16)), 5); }

// The unpacks work within 128-bit lanes: `lo` holds columns 0-7 and 16-23
// of the step, `hi` 8-15 and 24-31, and packing them back restores the
// column order.
#define HPEL_TAP_BYTES32(unpack, v)                                                                          \
    tap16x16(unpack(v[0], z), unpack(v[1], z), unpack(v[2], z), unpack(v[3], z), unpack(v[4], z),          \
             unpack(v[5], z))

// The vertical plane and the scratch row of 32 columns.
inline void v_step(pixel* dstv, const pixel* src, int16_t* t, intptr_t stride)
{
    const __m256i z = _mm256_setzero_si256();
    __m256i v[6];
    for (int k = 0; k < 6; k++)
        v[k] = load32(src + (k - 2) * stride);
    const __m256i lo = HPEL_TAP_BYTES32(_mm256_unpacklo_epi8, v), hi = HPEL_TAP_BYTES32(_mm256_unpackhi_epi8, v);
    _mm256_storeu_si256((__m256i*)t, _mm256_permute2x128_si256(lo, hi, 0x20));
    _mm256_storeu_si256((__m256i*)(t + 16), _mm256_permute2x128_si256(lo, hi, 0x31));
    _mm256_stream_si256((__m256i*)dstv, _mm256_packus_epi16(round5x16(lo), round5x16(hi)));
}

inline void h_step(pixel* dsth, const pixel* src)
{
    const __m256i z = _mm256_setzero_si256();
    __m256i v[6];
    for (int k = 0; k < 6; k++)
        v[k] = load32(src + k - 2);
    const __m256i lo = HPEL_TAP_BYTES32(_mm256_unpacklo_epi8, v), hi = HPEL_TAP_BYTES32(_mm256_unpackhi_epi8, v);
    _mm256_stream_si256((__m256i*)dsth, _mm256_packus_epi16(round5x16(lo), round5x16(hi)));
}
#undef HPEL_TAP_BYTES32

// The six-tap sums of columns 0, 2, .. 6 and 8, 10, .. 14 from t, as
// hpel_pair_taps in each 128-bit lane.
inline __m256i pair_taps16(const int16_t* t)
{
    const __m256i outer = _mm256_setr_epi16(1, -5, 1, -5, 1, -5, 1, -5, 1, -5, 1, -5, 1, -5, 1, -5);
    const __m256i inner = _mm256_set1_epi16(20);
    const __m256i last = _mm256_setr_epi16(-5, 1, -5, 1, -5, 1, -5, 1, -5, 1, -5, 1, -5, 1, -5, 1);
    return _mm256_add_epi32(
        _mm256_add_epi32(_mm256_madd_epi16(load32(t - 2), outer), _mm256_madd_epi16(load32(t), inner)),
        _mm256_madd_epi16(load32(t + 2), last));
}

// Sixteen centre values from t[-2 .. 18] as words: each lane packs its even
// and odd columns and interleaves them back into column order.
inline __m256i centre_words16(const int16_t* t)
{
    const __m256i r = _mm256_set1_epi32(512);
    const __m256i even = _mm256_srai_epi32(_mm256_add_epi32(pair_taps16(t), r), 10);
    const __m256i odd = _mm256_srai_epi32(_mm256_add_epi32(pair_taps16(t + 1), r), 10);
    const __m256i halves = _mm256_packs_epi32(even, odd);
    return _mm256_unpacklo_epi16(halves, _mm256_srli_si256(halves, 8));
}

inline void c_step(pixel* dstc, const int16_t* t)
{
    // Packing two 16-column halves works per lane: the quadword order
    // 0, 2, 1, 3 puts the columns back in sequence.
    const __m256i packed = _mm256_packus_epi16(centre_words16(t), centre_words16(t + 16));
    _mm256_stream_si256((__m256i*)dstc, _mm256_permute4x64_epi64(packed, 0xD8));
}

} // namespace

extern "C" void yatz_hpel_filter_avx2(pixel* dsth, pixel* dstv, pixel* dstc, pixel* src, intptr_t stride, int width,
                                      int height, int16_t* buf)
{
    const int r = (int)((uintptr_t)src & 31);
    dsth -= r;
    dstv -= r;
    dstc -= r;
    src -= r;
    width += r;
    const int wide = width & ~31; // columns of whole 32-column steps
    int16_t* t = buf + kHpelMargin;
    for (int y = 0; y < height; y++)
    {
        for (int x = 0; x < wide; x += 32)
            v_step(dstv + x, src + x, t + x, stride);
        if (wide < width)
            hpel_filter_v_row(dstv + wide, src + wide, t + wide, stride, width - wide);
        for (int x = 0; x < wide; x += 32)
            c_step(dstc + x, t + x);
        if (wide < width)
            hpel_filter_c_row(dstc + wide, t + wide, width - wide);
        for (int x = 0; x < wide; x += 32)
            h_step(dsth + x, src + x);
        if (wide < width)
            hpel_filter_h_row(dsth + wide, src + wide, width - wide);
        dsth += stride;
        dstv += stride;
        dstc += stride;
        src += stride;
    }
    yatz_cpu_sfence();
}
#endif
