// The 4-tap chroma vertical filters from intermediates, AVX2, in no slot:
// into pixels ((S + 526336) >> 12, the intermediate offset and the rounding
// of the shift by 12 in one constant, then the signed and the unsigned
// saturating packs, which are the clip to 0..255) and into intermediates
// (S >> 6 with signed saturation: the portable kernel's low 16 bits for
// every S >> 6 within int16, that is for sources within -24966..24966).
// Two source rows r and r + 1 are interleaved sample by sample once, and the
// pair serves output row r + 1 against (c0, c1) and output row r - 1
// against (c2, c3); each int32 sum is exact for every int16 input. Source
// rows -1 .. H + 1 are read, of the block's columns only (width 6 reads
// columns 6 and 7 too); exactly the block is written.
#include "zorv/common/x86/ipfilter-chroma.h"

#include "zorv/common/ipfilter.h"

#include "zorv/common/x86/simdhelpers.h"

#include <immintrin.h>

namespace zorv {
namespace {

// The pairs (c0, c1) and (c2, c3) of the phase, in every dword.
struct PairTaps
{
    __m256i c01, c23;
    explicit PairTaps(int coeffIdx)
    {
        const int16_t* c = g_chromaFilter[coeffIdx];
        c01 = _mm256_set1_epi32((int32_t)((uint16_t)c[0] | ((uint32_t)(uint16_t)c[1] << 16)));
        c23 = _mm256_set1_epi32((int32_t)((uint16_t)c[2] | ((uint32_t)(uint16_t)c[3] << 16)));
    }
    // The sums of the outputs whose upper pair is `upper` and lower pair
    // `lower`.
    __m256i sums(__m256i upper, __m256i lower) const
    {
        return _mm256_add_epi32(_mm256_madd_epi16(upper, c01), _mm256_madd_epi16(lower, c23));
    }
};

inline __m128i loadRow(const int16_t* p, int n)
{
    if (n == 8)
        return _mm_loadu_si128((const __m128i*)p);
    if (n == 4)
        return _mm_loadl_epi64((const __m128i*)p);
    return load4Bytes((const uint8_t*)p);
}

inline __m256i joined(__m128i low, __m128i high)
{
    return _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1);
}

inline void store2(void* p, int v)
{
    const uint16_t two = (uint16_t)v;
    memcpy(p, &two, 2);
}

inline void store4(void* p, int32_t v)
{
    memcpy(p, &v, 4);
}

// Sums into pixels (16 int32 of two vectors to 16 bytes, lane by lane) or
// into intermediates.
inline __m256i toPixelsPacked(__m256i a, __m256i b)
{
    const __m256i round = _mm256_broadcastsi128_si256(_mm_load_si128((const __m128i*)zorv_pd_526336));
    const __m256i words = _mm256_packs_epi32(_mm256_srai_epi32(_mm256_add_epi32(a, round), 12),
                                             _mm256_srai_epi32(_mm256_add_epi32(b, round), 12));
    return _mm256_packus_epi16(words, words);
}

inline __m256i toIntermediates(__m256i a, __m256i b)
{
    return _mm256_packs_epi32(_mm256_srai_epi32(a, 6), _mm256_srai_epi32(b, 6));
}

// An 8-column strip (widths 6, 8, 16): one output row per vector, columns
// 0 .. 3 in the low lane, 4 .. 7 in the high one; two rows per store step.
template<bool PIXELS, int W, int H, typename Out>
void vertStrip8(const int16_t* src, int srcStride, Out* dst, int dstStride, const PairTaps& t)
{
    auto pair = [&](int r) {
        const __m128i a = loadRow(src + r * srcStride, 8), b = loadRow(src + (r + 1) * srcStride, 8);
        return joined(_mm_unpacklo_epi16(a, b), _mm_unpackhi_epi16(a, b));
    };
    __m256i p[H + 2];
    for (int r = -1; r <= H; r++)
        p[r + 1] = pair(r);
    for (int y = 0; y < H; y += 2, dst += 2 * dstStride)
    {
        const __m256i s0 = t.sums(p[y], p[y + 2]), s1 = t.sums(p[y + 1], p[y + 3]);
        if constexpr (PIXELS)
        {
            // Dwords (row y, y + 1 of columns 0 .. 3 | of 4 .. 7).
            const __m256i b = toPixelsPacked(s0, s1);
            const __m128i left = _mm256_castsi256_si128(b), right = _mm256_extracti128_si256(b, 1);
            store4(dst, _mm_cvtsi128_si32(left));
            store4(dst + dstStride, _mm_extract_epi32(left, 1));
            if (W == 8)
            {
                store4(dst + 4, _mm_cvtsi128_si32(right));
                store4(dst + dstStride + 4, _mm_extract_epi32(right, 1));
            }
            else
            {
                store2(dst + 4, _mm_extract_epi16(right, 0));
                store2(dst + dstStride + 4, _mm_extract_epi16(right, 2));
            }
        }
        else
        {
            const __m256i rows = _mm256_permute4x64_epi64(toIntermediates(s0, s1), 0xD8);
            const __m128i r0 = _mm256_castsi256_si128(rows), r1 = _mm256_extracti128_si256(rows, 1);
            if (W == 8)
            {
                _mm_storeu_si128((__m128i*)dst, r0);
                _mm_storeu_si128((__m128i*)(dst + dstStride), r1);
            }
            else
            {
                _mm_storel_epi64((__m128i*)dst, r0);
                store4(dst + 4, _mm_extract_epi32(r0, 2));
                _mm_storel_epi64((__m128i*)(dst + dstStride), r1);
                store4(dst + dstStride + 4, _mm_extract_epi32(r1, 2));
            }
        }
    }
}

template<bool PIXELS, int W, int H, typename Out>
void vertFilter(const int16_t* src, int srcStride, Out* dst, int dstStride, int coeffIdx)
{
    const PairTaps t(coeffIdx);
    if constexpr (W >= 6)
    {
        for (int x = 0; x < W; x += 8)
            vertStrip8<PIXELS, W == 16 ? 8 : W, H>(src + x, srcStride, dst + x, dstStride, t);
    }
    else
    {
        // Pairs of n columns (n = W) of rows r, r + 1.
        __m128i p[H + 2];
        for (int r = -1; r <= H; r++)
            p[r + 1] = _mm_unpacklo_epi16(loadRow(src + r * srcStride, W), loadRow(src + (r + 1) * srcStride, W));
        if constexpr (W == 4)
        {
            // Rows y and y + 1 in the two lanes.
            for (int y = 0; y < H; y += 2, dst += 2 * dstStride)
            {
                const __m256i s = t.sums(joined(p[y], p[y + 1]), joined(p[y + 2], p[y + 3]));
                if constexpr (PIXELS)
                {
                    const __m256i b = toPixelsPacked(s, s);
                    store4(dst, _mm_cvtsi128_si32(_mm256_castsi256_si128(b)));
                    store4(dst + dstStride, _mm_cvtsi128_si32(_mm256_extracti128_si256(b, 1)));
                }
                else
                {
                    const __m256i v = toIntermediates(s, s);
                    _mm_storel_epi64((__m128i*)dst, _mm256_castsi256_si128(v));
                    _mm_storel_epi64((__m128i*)(dst + dstStride), _mm256_extracti128_si256(v, 1));
                }
            }
        }
        else
        {
            // Width 2: rows y, y + 1 in the low lane, y + 2, y + 3 high.
            for (int y = 0; y < H; y += 4, dst += 4 * dstStride)
            {
                const __m256i upper =
                    joined(_mm_unpacklo_epi64(p[y], p[y + 1]), _mm_unpacklo_epi64(p[y + 2], p[y + 3]));
                const __m256i lower =
                    joined(_mm_unpacklo_epi64(p[y + 2], p[y + 3]), _mm_unpacklo_epi64(p[y + 4], p[y + 5]));
                const __m256i s = t.sums(upper, lower);
                const __m128i lo = _mm256_castsi256_si128(s), hi = _mm256_extracti128_si256(s, 1);
                if constexpr (PIXELS)
                {
                    // Words k: row y + k.
                    const __m128i round = _mm_load_si128((const __m128i*)zorv_pd_526336);
                    const __m128i words = _mm_packs_epi32(_mm_srai_epi32(_mm_add_epi32(lo, round), 12),
                                                          _mm_srai_epi32(_mm_add_epi32(hi, round), 12));
                    const __m128i rows = _mm_packus_epi16(words, words);
                    store2(dst, _mm_extract_epi16(rows, 0));
                    store2(dst + dstStride, _mm_extract_epi16(rows, 1));
                    store2(dst + 2 * dstStride, _mm_extract_epi16(rows, 2));
                    store2(dst + 3 * dstStride, _mm_extract_epi16(rows, 3));
                }
                else
                {
                    const __m128i rows = _mm_packs_epi32(_mm_srai_epi32(lo, 6), _mm_srai_epi32(hi, 6));
                    store4(dst, _mm_cvtsi128_si32(rows));
                    store4(dst + dstStride, _mm_extract_epi32(rows, 1));
                    store4(dst + 2 * dstStride, _mm_extract_epi32(rows, 2));
                    store4(dst + 3 * dstStride, _mm_extract_epi32(rows, 3));
                }
            }
        }
    }
}

} // namespace

#define ZORV_DEFINE_VERT_AVX2(W, H)                                                                          \
    void zorv_interp_4tap_vert_sp_##W##x##H##_avx2(const int16_t* src, int srcStride, pixel* dst, int dstStride, \
                                                   int coeffIdx)                                              \
    {                                                                                                         \
        vertFilter<true, W, H>(src, srcStride, dst, dstStride, coeffIdx);                                     \
    }                                                                                                         \
    void zorv_interp_4tap_vert_ss_##W##x##H##_avx2(const int16_t* src, int srcStride, int16_t* dst,           \
                                                   int dstStride, int coeffIdx)                               \
    {                                                                                                         \
        vertFilter<false, W, H>(src, srcStride, dst, dstStride, coeffIdx);                                    \
    }
ZORV_FOR_EACH_CHROMA_VERT_AVX2_SIZE(ZORV_DEFINE_VERT_AVX2)
#undef ZORV_DEFINE_VERT_AVX2

} // namespace zorv
