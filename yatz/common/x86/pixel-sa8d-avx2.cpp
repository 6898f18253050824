// The 8-bit AVX2 8x8 SA8D member (exact for every input, like every 8x8
// member). Rows r and r + 4 of the differences share a register (r in the
// low lane), so the tile takes four registers and no stack: the row stages
// between r and r + 4 run across the lanes, a transpose within the lanes
// puts columns 2j and 2j + 1 of each group of four rows in one register,
// the column stages over bits 2 and 4 run across registers, and the last
// one, between the register's halves, is folded into max(|a|, |b|) (half
// of |a + b| + |a - b|). Each maximum then sits in both halves, so the
// lanes add up to the tile's sum of absolute coefficients.
#include <immintrin.h>

#include "yatz/common/x86/pixel-cmp.h"
#include "yatz/common/x86/pixel-lanes.h"

#if YATZ_BIT_DEPTH == 8

namespace {

// Rows y and y + 4 of the differences as words, row y in the low lane
// (|word| <= 255).
inline __m256i diff_rows(const pixel* a, intptr_t sa, const pixel* b, intptr_t sb)
{
    auto rows = [](const pixel* p, intptr_t s) {
        return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_cvtepu8_epi16(_mm_loadl_epi64((const __m128i*)p))),
                                       _mm_cvtepu8_epi16(_mm_loadl_epi64((const __m128i*)(p + 4 * s))), 1);
    };
    return _mm256_sub_epi16(rows(a, sa), rows(b, sb));
}

inline void butterfly(__m256i& x, __m256i& y)
{
    const __m256i s = _mm256_add_epi16(x, y);
    y = _mm256_sub_epi16(x, y);
    x = s;
}

} // namespace

// Every coefficient's magnitude is at most 64 x 255, so four maxima stay
// below 65536 in a word, read unsigned.
extern "C" int yatz_pixel_sa8d_8x8_avx2(pixel* a, intptr_t sa, pixel* b, intptr_t sb)
{
    __m256i r[4];
    for (int i = 0; i < 4; i++) {
        r[i] = diff_rows(a + i * sa, sa, b + i * sb, sb);
        // Pinned as made: with every row's loads hoisted ahead, the
        // compiler spilled two registers.
        __asm__("" : "+x"(r[i]));
    }
    butterfly(r[0], r[1]);
    butterfly(r[2], r[3]);
    butterfly(r[0], r[2]);
    butterfly(r[1], r[3]);
    // Rows y and y + 4: the sum in the low lane, the difference negated in
    // the high one (the signs of a whole row do not change its magnitudes).
    for (int i = 0; i < 4; i++) {
        const __m256i swapped = _mm256_permute2x128_si256(r[i], r[i], 0x01);
        r[i] = _mm256_blend_epi32(_mm256_add_epi16(r[i], swapped), _mm256_sub_epi16(r[i], swapped), 0xf0);
    }
    // Within each lane: t[j] holds column 2j of the lane's four rows in
    // words 0-3 and column 2j + 1 in words 4-7.
    const __m256i p0 = _mm256_unpacklo_epi16(r[0], r[1]), p1 = _mm256_unpackhi_epi16(r[0], r[1]);
    const __m256i p2 = _mm256_unpacklo_epi16(r[2], r[3]), p3 = _mm256_unpackhi_epi16(r[2], r[3]);
    __m256i t[4] = {_mm256_unpacklo_epi32(p0, p2), _mm256_unpackhi_epi32(p0, p2), _mm256_unpacklo_epi32(p1, p3),
                    _mm256_unpackhi_epi32(p1, p3)};
    butterfly(t[0], t[1]);
    butterfly(t[2], t[3]);
    butterfly(t[0], t[2]);
    butterfly(t[1], t[3]);
    __m256i acc = _mm256_setzero_si256();
    for (int j = 0; j < 4; j++) {
        const __m256i m = _mm256_abs_epi16(t[j]);
        acc = _mm256_add_epi16(acc, _mm256_max_epi16(m, _mm256_shuffle_epi32(m, _MM_SHUFFLE(1, 0, 3, 2))));
    }
    const __m256i mask = _mm256_set1_epi32(0xffff);
    const int total = sum_epi32(_mm256_add_epi32(_mm256_and_si256(acc, mask), _mm256_srli_epi32(acc, 16)));
    return ((total >> 1) + 1) >> 1;
}

#endif
