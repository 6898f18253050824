// The 8-bit AVX2 Hadamard AC members of width 16: a band of two 8x8 tiles
// side by side, one per 128-bit half, through the same stages as the
// 128-bit tile (every shuffle stays within its half), the sum8 lanes by
// row pairs and column parity. Rows are read with aligned 16-byte loads
// (block and stride multiples of 16). The 16x16 entry adds the bands' and
// then the halves' lanes with unsigned saturation and shifts the lane sum
// once (a capped lane is 65535, not 65534 as in the 128-bit entries). The
// upper vector state is cleared before returning.
#include <immintrin.h>

#include "yatz/common/x86/pixel-hadamard-sse.h"

#if YATZ_BIT_DEPTH == 8
namespace {

inline void stage256(__m256i* r, int bit)
{
    for (int i = 0; i < 8; i++)
        if (!(i & bit)) {
            const __m256i x = r[i], y = r[i + bit];
            r[i] = _mm256_add_epi16(x, y);
            r[i + bit] = _mm256_sub_epi16(x, y);
        }
}

inline void transpose8x8_words256(__m256i* r)
{
    __m256i a[8], b[8];
    for (int i = 0; i < 4; i++) {
        a[2 * i] = _mm256_unpacklo_epi16(r[2 * i], r[2 * i + 1]);
        a[2 * i + 1] = _mm256_unpackhi_epi16(r[2 * i], r[2 * i + 1]);
    }
    for (int i = 0; i < 2; i++)
        for (int k = 0; k < 2; k++) {
            b[4 * i + 2 * k] = _mm256_unpacklo_epi32(a[4 * i + k], a[4 * i + k + 2]);
            b[4 * i + 2 * k + 1] = _mm256_unpackhi_epi32(a[4 * i + k], a[4 * i + k + 2]);
        }
    for (int k = 0; k < 4; k++) {
        r[2 * k] = _mm256_unpacklo_epi64(b[k], b[k + 4]);
        r[2 * k + 1] = _mm256_unpackhi_epi64(b[k], b[k + 4]);
    }
}

struct BandSums
{
    __m256i sum4; // 32-bit lanes, DCs excluded
    __m256i sum8; // unsigned 16-bit lanes, the two tiles' groups in their halves
};

BandSums band_sums(const pixel* p, intptr_t stride)
{
    const __m256i ones = _mm256_set1_epi16(1);
    const __m256i noDc = _mm256_set_epi16(-1, -1, -1, 0, -1, -1, -1, 0, -1, -1, -1, 0, -1, -1, -1, 0);
    const __m256i noTileDc = _mm256_set_epi16(-1, -1, -1, -1, -1, -1, -1, 0, -1, -1, -1, -1, -1, -1, -1, 0);
    __m256i r[8];
    for (int i = 0; i < 8; i++)
        r[i] = _mm256_cvtepu8_epi16(_mm_load_si128((const __m128i*)(p + i * stride)));
    stage256(r, 1);
    stage256(r, 2);
    transpose8x8_words256(r); // r[v]: column v of both tiles, lane u
    stage256(r, 1);
    stage256(r, 2);
    BandSums s;
    s.sum4 = _mm256_setzero_si256();
    for (int v = 0; v < 8; v++) {
        const __m256i a = _mm256_abs_epi16(r[v]);
        s.sum4 = _mm256_add_epi32(s.sum4, _mm256_madd_epi16((v & 3) ? a : _mm256_and_si256(a, noDc), ones));
    }
    stage256(r, 4);
    __m256i even = _mm256_setzero_si256(), odd = _mm256_setzero_si256();
    for (int v = 0; v < 8; v++) {
        const __m256i sw = _mm256_shuffle_epi32(r[v], _MM_SHUFFLE(1, 0, 3, 2));
        const __m256i c = _mm256_unpacklo_epi64(_mm256_add_epi16(r[v], sw), _mm256_sub_epi16(r[v], sw));
        const __m256i a = _mm256_abs_epi16(c);
        if (v & 1)
            odd = _mm256_add_epi16(odd, a);
        else
            even = _mm256_add_epi16(even, v ? a : _mm256_and_si256(a, noTileDc));
    }
    s.sum8 = _mm256_hadd_epi16(even, odd);
    return s;
}

inline __m128i halves_epi32(__m256i v)
{
    return _mm_add_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
}

inline __m128i halves_epu16(__m256i v)
{
    return _mm_adds_epu16(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
}

template<int H>
uint64_t hadamard_ac_16(pixel* pix, intptr_t stride)
{
    BandSums s = band_sums(pix, stride);
    if (H == 16) {
        const BandSums bottom = band_sums(pix + 8 * stride, stride);
        s.sum4 = _mm256_add_epi32(s.sum4, bottom.sum4);
        s.sum8 = _mm256_adds_epu16(s.sum8, bottom.sum8);
    }
    const uint32_t high = (uint32_t)sum_u16(halves_epu16(s.sum8)) >> 2;
    const uint32_t low = (uint32_t)sum_epi32(halves_epi32(s.sum4)) >> 1;
    _mm256_zeroupper();
    return (uint64_t)high << 32 | low;
}

} // namespace

extern "C" uint64_t yatz_pixel_hadamard_ac_16x16_avx2(pixel* pix, intptr_t stride)
{
    return hadamard_ac_16<16>(pix, stride);
}
extern "C" uint64_t yatz_pixel_hadamard_ac_16x8_avx2(pixel* pix, intptr_t stride)
{
    return hadamard_ac_16<8>(pix, stride);
}
#endif
