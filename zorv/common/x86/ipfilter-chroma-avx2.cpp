// The 4-tap chroma filters from pixels, AVX2, in no slot: into pixels, and
// into intermediates (the sum minus 8192, with the row extension: from one
// row above the block, H + 3 rows). Per
// output column the window p(x-1) .. p(x+2) is shuffled next to the four
// tap bytes, multiplied-added into two int16 pair sums (-1530..16320, no
// saturation) and those into the int32 sum (-2550..18870); the signed pack
// keeps it, (x * 512 + 16384) >> 15 is (x + 32) >> 6, and the unsigned
// pack is the clip to 0..255. The byte shuffles and packs work within each
// 128-bit lane, so each width lays its rows and columns out across the two
// lanes and puts them in order with one cross-lane permutation before the
// stores. Widths 6, 12, 24 and 48 are computed to 8, 16, 32 and 64 columns
// and stored to their width; rows are exactly 0 .. H - 1.
#include "zorv/common/x86/ipfilter-chroma.h"

#include "zorv/common/x86/simdhelpers.h"

#include <immintrin.h>

namespace zorv {
namespace {

inline __m128i load16(const pixel* p)
{
    return _mm_loadu_si128((const __m128i*)p);
}

inline __m256i loadTwo(const pixel* low, const pixel* high)
{
    return _mm256_inserti128_si256(_mm256_castsi128_si256(load16(low)), load16(high), 1);
}

inline __m256i table32(const void* p)
{
    return _mm256_load_si256((const __m256i*)p);
}

// The per-call constants: the taps of the phase in every dword, the
// window shuffle of the width, the pair-adding ones and the rounding.
struct Taps
{
    __m256i taps, shuffle, ones, round;

    Taps(int coeffIdx, __m256i windows)
    {
        int32_t four;
        memcpy(&four, zorv_tab_ChromaCoeff[coeffIdx], 4);
        taps = _mm256_set1_epi32(four);
        shuffle = windows;
        ones = _mm256_broadcastsi128_si256(_mm_load_si128((const __m128i*)zorv_pw_1));
        round = _mm256_broadcastsi128_si256(_mm_load_si128((const __m128i*)zorv_pw_512));
    }

    // The int32 sums of the windows the shuffle picks from each lane.
    __m256i sums(__m256i bytes) const
    {
        return _mm256_madd_epi16(_mm256_maddubs_epi16(_mm256_shuffle_epi8(bytes, shuffle), taps), ones);
    }

    // Two vectors of sums narrowed and rounded, lane by lane.
    __m256i rounded(__m256i a, __m256i b) const
    {
        return _mm256_mulhrs_epi16(_mm256_packs_epi32(a, b), round);
    }
};

// Columns g .. g + 15 of the row at src (column -1 of the block at src - 1),
// rounded, in order within each lane: g .. g + 7 low, g + 8 .. g + 15 high.
inline __m256i group16(const Taps& t, const pixel* src, int g)
{
    const __m256i a = _mm256_broadcastsi128_si256(load16(src + g - 1));
    const __m256i b = _mm256_broadcastsi128_si256(load16(src + g + 3));
    return t.rounded(t.sums(a), t.sums(b));
}

// Columns g .. g + 31 of one row as 32 pixels in order.
inline __m256i group32(const Taps& t, const pixel* src, int g)
{
    return _mm256_permute4x64_epi64(_mm256_packus_epi16(group16(t, src, g), group16(t, src, g + 16)), 0xD8);
}

inline void store2(pixel* p, int v)
{
    const uint16_t two = (uint16_t)v;
    memcpy(p, &two, 2);
}

template<int W, int H>
void horizPp(const pixel* src, int srcStride, pixel* dst, int dstStride, int coeffIdx)
{
    if constexpr (W >= 24)
    {
        const Taps t(coeffIdx, table32(zorv_interp4_horiz_shuf1));
        for (int y = 0; y < H; y++, src += srcStride, dst += dstStride)
        {
            const __m256i first = group32(t, src, 0);
            if (W == 24)
            {
                _mm_storeu_si128((__m128i*)dst, _mm256_castsi256_si128(first));
                _mm_storel_epi64((__m128i*)(dst + 16), _mm256_extracti128_si256(first, 1));
            }
            else
                _mm256_storeu_si256((__m256i*)dst, first);
            if (W >= 48)
            {
                const __m256i second = group32(t, src, 32);
                if (W == 48)
                    _mm_storeu_si128((__m128i*)(dst + 32), _mm256_castsi256_si128(second));
                else
                    _mm256_storeu_si256((__m256i*)(dst + 32), second);
            }
        }
    }
    else if constexpr (W >= 12)
    {
        // Two rows per step: row y in the low 128 bits, row y + 1 high.
        const Taps t(coeffIdx, table32(zorv_interp4_horiz_shuf1));
        for (int y = 0; y < H; y += 2, src += 2 * srcStride, dst += 2 * dstStride)
        {
            const __m256i rows = _mm256_permute4x64_epi64(
                _mm256_packus_epi16(group16(t, src, 0), group16(t, src + srcStride, 0)), 0xD8);
            const __m128i r0 = _mm256_castsi256_si128(rows), r1 = _mm256_extracti128_si256(rows, 1);
            if (W == 16)
            {
                _mm_storeu_si128((__m128i*)dst, r0);
                _mm_storeu_si128((__m128i*)(dst + dstStride), r1);
            }
            else
            {
                _mm_storel_epi64((__m128i*)dst, r0);
                store4Bytes(dst + 8, _mm_extract_epi32(r0, 2));
                _mm_storel_epi64((__m128i*)(dst + dstStride), r1);
                store4Bytes(dst + dstStride + 8, _mm_extract_epi32(r1, 2));
            }
        }
    }
    else if constexpr (W >= 6)
    {
        // Four rows per step, each row's 16 bytes in both lanes: columns
        // 0 .. 3 from the low lane, 4 .. 7 from the high one.
        const Taps t(coeffIdx, table32(zorv_tab_Tm));
        const __m256i order = table32(zorv_interp_4tap_8x8_horiz_shuf);
        for (int y = 0; y < H; y += 4, src += 4 * srcStride, dst += 4 * dstStride)
        {
            __m256i s[4];
            for (int r = 0; r < 4; r++)
                s[r] = t.sums(_mm256_broadcastsi128_si256(load16(src + r * srcStride - 1)));
            // Dwords: rows y .. y + 3 of columns 0 .. 3 (low lane), then of
            // columns 4 .. 7 (high lane).
            const __m256i packed = _mm256_packus_epi16(t.rounded(s[0], s[1]), t.rounded(s[2], s[3]));
            if (W == 8)
            {
                const __m256i rows = _mm256_permutevar8x32_epi32(packed, order);
                const __m128i r01 = _mm256_castsi256_si128(rows), r23 = _mm256_extracti128_si256(rows, 1);
                _mm_storel_epi64((__m128i*)dst, r01);
                _mm_storel_epi64((__m128i*)(dst + dstStride), _mm_unpackhi_epi64(r01, r01));
                _mm_storel_epi64((__m128i*)(dst + 2 * dstStride), r23);
                _mm_storel_epi64((__m128i*)(dst + 3 * dstStride), _mm_unpackhi_epi64(r23, r23));
            }
            else
            {
                const __m128i left = _mm256_castsi256_si128(packed), right = _mm256_extracti128_si256(packed, 1);
                store4Bytes(dst, _mm_cvtsi128_si32(left));
                store4Bytes(dst + dstStride, _mm_extract_epi32(left, 1));
                store4Bytes(dst + 2 * dstStride, _mm_extract_epi32(left, 2));
                store4Bytes(dst + 3 * dstStride, _mm_extract_epi32(left, 3));
                store2(dst + 4, _mm_extract_epi16(right, 0));
                store2(dst + dstStride + 4, _mm_extract_epi16(right, 2));
                store2(dst + 2 * dstStride + 4, _mm_extract_epi16(right, 4));
                store2(dst + 3 * dstStride + 4, _mm_extract_epi16(right, 6));
            }
        }
    }
    else if constexpr (W == 4)
    {
        // Two rows per vector, one in each lane.
        const Taps t(coeffIdx, _mm256_broadcastsi128_si256(_mm_load_si128((const __m128i*)zorv_tab_Tm[0])));
        auto rowSums = [&](const pixel* row) { return t.sums(loadTwo(row - 1, row + srcStride - 1)); };
        if (H == 2)
        {
            const __m256i v = t.rounded(rowSums(src), rowSums(src));
            const __m128i bytes = _mm_packus_epi16(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
            store4Bytes(dst, _mm_cvtsi128_si32(bytes));
            store4Bytes(dst + dstStride, _mm_extract_epi32(bytes, 2));
        }
        else
            for (int y = 0; y < H; y += 4, src += 4 * srcStride, dst += 4 * dstStride)
            {
                // Lanes: rows y, y + 2 | rows y + 1, y + 3; bytes: dwords of
                // rows y, y + 2, y + 1, y + 3.
                const __m256i v = t.rounded(rowSums(src), rowSums(src + 2 * srcStride));
                const __m128i bytes = _mm_packus_epi16(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
                store4Bytes(dst, _mm_cvtsi128_si32(bytes));
                store4Bytes(dst + dstStride, _mm_extract_epi32(bytes, 2));
                store4Bytes(dst + 2 * dstStride, _mm_extract_epi32(bytes, 1));
                store4Bytes(dst + 3 * dstStride, _mm_extract_epi32(bytes, 3));
            }
    }
    else
    {
        // Width 2, eight rows per step: each lane holds two rows' 8 bytes
        // from column -1; words come out as rows 0, 1, 4, 5, 2, 3, 6, 7.
        const Taps t(coeffIdx, table32(zorv_interp4_hpp_shuf));
        auto fourRows = [&](const pixel* row) {
            const __m128i low = _mm_unpacklo_epi64(load8Bytes(row - 1), load8Bytes(row + srcStride - 1));
            const __m128i high =
                _mm_unpacklo_epi64(load8Bytes(row + 2 * srcStride - 1), load8Bytes(row + 3 * srcStride - 1));
            return t.sums(_mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1));
        };
        for (int y = 0; y < H; y += 8, src += 8 * srcStride, dst += 8 * dstStride)
        {
            const __m256i v = t.rounded(fourRows(src), fourRows(src + 4 * srcStride));
            const __m128i bytes = _mm_packus_epi16(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
            store2(dst, _mm_extract_epi16(bytes, 0));
            store2(dst + dstStride, _mm_extract_epi16(bytes, 1));
            store2(dst + 4 * dstStride, _mm_extract_epi16(bytes, 2));
            store2(dst + 5 * dstStride, _mm_extract_epi16(bytes, 3));
            store2(dst + 2 * dstStride, _mm_extract_epi16(bytes, 4));
            store2(dst + 3 * dstStride, _mm_extract_epi16(bytes, 5));
            store2(dst + 6 * dstStride, _mm_extract_epi16(bytes, 6));
            store2(dst + 7 * dstStride, _mm_extract_epi16(bytes, 7));
        }
    }
}

inline void store8(void* p, __m128i v)
{
    _mm_storel_epi64((__m128i*)p, v);
}

// Sixteen 16-bit sums less the intermediate offset.
inline __m256i lessOffset(__m256i sums16)
{
    return _mm256_sub_epi16(sums16, _mm256_broadcastsi128_si256(_mm_load_si128((const __m128i*)zorv_pw_2000)));
}

inline __m128i lessOffset(__m128i sums16)
{
    return _mm_sub_epi16(sums16, _mm_load_si128((const __m128i*)zorv_pw_2000));
}

// Columns g .. g + 15 of one row into intermediates, in order: the windows
// of g .. g + 7 from the bytes at g - 1, of g + 8 .. g + 15 from those at
// g + 7, each lane of the shuffle taking four columns.
inline __m256i psGroup16(const Taps& t, const pixel* src, int g)
{
    const __m256i a = t.sums(_mm256_broadcastsi128_si256(load16(src + g - 1)));
    const __m256i b = t.sums(_mm256_broadcastsi128_si256(load16(src + g + 7)));
    return _mm256_permute4x64_epi64(lessOffset(_mm256_packs_epi32(a, b)), 0xD8);
}

// One row of 32 columns from byte pairs: (p(x - 1), p(x)) against (c0, c1)
// and (p(x + 1), p(x + 2)) against (c2, c3), exactly columns -1 .. 33 read.
inline void psBytePairRow(const pixel* src, int16_t* dst, __m256i c01, __m256i c23)
{
    const __m256i m1 = _mm256_loadu_si256((const __m256i*)(src - 1)), p0 = _mm256_loadu_si256((const __m256i*)src);
    const __m256i p1 = _mm256_loadu_si256((const __m256i*)(src + 1)), p2 = _mm256_loadu_si256((const __m256i*)(src + 2));
    // Columns 0 .. 7 and 16 .. 23 (low unpacks), 8 .. 15 and 24 .. 31 (high).
    const __m256i lo = lessOffset(_mm256_add_epi16(_mm256_maddubs_epi16(_mm256_unpacklo_epi8(m1, p0), c01),
                                                   _mm256_maddubs_epi16(_mm256_unpacklo_epi8(p1, p2), c23)));
    const __m256i hi = lessOffset(_mm256_add_epi16(_mm256_maddubs_epi16(_mm256_unpackhi_epi8(m1, p0), c01),
                                                   _mm256_maddubs_epi16(_mm256_unpackhi_epi8(p1, p2), c23)));
    _mm256_storeu_si256((__m256i*)dst, _mm256_permute2x128_si256(lo, hi, 0x20));
    _mm256_storeu_si256((__m256i*)(dst + 16), _mm256_permute2x128_si256(lo, hi, 0x31));
}

inline void storeRow4(int16_t* p, __m128i v)
{
    store8(p, v);
}

inline void storeRow2(int16_t* p, int32_t two)
{
    memcpy(p, &two, 4);
}

inline void storeRow6(int16_t* p, __m128i v)
{
    store8(p, v);
    storeRow2(p + 4, _mm_extract_epi32(v, 2));
}

template<int W, int H>
void horizPs(const pixel* src, int srcStride, int16_t* dst, int dstStride, int coeffIdx, int isRowExt)
{
    const bool extend = (isRowExt & 0xff) != 0;
    if (extend)
        src -= srcStride;
    const int rows = extend ? H + 3 : H;
    if constexpr (W == 32 && H == 32)
    {
        int16_t pairs[2];
        memcpy(pairs, zorv_tab_ChromaCoeff[coeffIdx], 4);
        const __m256i c01 = _mm256_set1_epi16(pairs[0]), c23 = _mm256_set1_epi16(pairs[1]);
        for (int y = 0; y < rows; y++, src += srcStride, dst += dstStride)
            psBytePairRow(src, dst, c01, c23);
    }
    else if constexpr (W >= 16)
    {
        const Taps t(coeffIdx, table32(zorv_tab_Tm));
        for (int y = 0; y < rows; y++, src += srcStride, dst += dstStride)
        {
            for (int g = 0; g + 16 <= W; g += 16)
                _mm256_storeu_si256((__m256i*)(dst + g), psGroup16(t, src, g));
            if (W % 16)
            {
                // The last eight columns: one load, packed with itself.
                const __m256i a = t.sums(_mm256_broadcastsi128_si256(load16(src + W - 9)));
                const __m256i v = _mm256_permute4x64_epi64(lessOffset(_mm256_packs_epi32(a, a)), 0xD8);
                _mm_storeu_si128((__m128i*)(dst + W - 8), _mm256_castsi256_si128(v));
            }
        }
    }
    else if constexpr (W >= 6)
    {
        // Row pairs: row r in the low 128 bits, row r + 1 in the high ones.
        const Taps t(coeffIdx, table32(zorv_tab_Tm));
        auto rowSums = [&](const pixel* row) { return t.sums(_mm256_broadcastsi128_si256(load16(row - 1))); };
        auto store = [&](int16_t* p, __m128i v) {
            if (W == 8)
                _mm_storeu_si128((__m128i*)p, v);
            else
                storeRow6(p, v);
        };
        int y = 0;
        for (; y + 2 <= rows; y += 2, src += 2 * srcStride, dst += 2 * dstStride)
        {
            const __m256i v = _mm256_permute4x64_epi64(
                lessOffset(_mm256_packs_epi32(rowSums(src), rowSums(src + srcStride))), 0xD8);
            store(dst, _mm256_castsi256_si128(v));
            store(dst + dstStride, _mm256_extracti128_si256(v, 1));
        }
        if (y < rows)
        {
            const __m256i s = rowSums(src);
            store(dst, _mm256_castsi256_si128(_mm256_permute4x64_epi64(lessOffset(_mm256_packs_epi32(s, s)), 0xD8)));
        }
    }
    else if constexpr (W == 4)
    {
        // Two rows per vector, one in each lane; packed two vectors give
        // lanes (r, r + 2 | r + 1, r + 3).
        const Taps t(coeffIdx, _mm256_broadcastsi128_si256(_mm_load_si128((const __m128i*)zorv_tab_Tm[0])));
        auto twoRows = [&](const pixel* a, const pixel* b) { return t.sums(loadTwo(a - 1, b - 1)); };
        auto storeFour = [&](__m256i v, int count) {
            const __m128i low = _mm256_castsi256_si128(v), high = _mm256_extracti128_si256(v, 1);
            storeRow4(dst, low);
            storeRow4(dst + dstStride, high);
            if (count > 2)
                storeRow4(dst + 2 * dstStride, _mm_unpackhi_epi64(low, low));
            if (count > 3)
                storeRow4(dst + 3 * dstStride, _mm_unpackhi_epi64(high, high));
        };
        if (H == 2)
        {
            const __m256i s = twoRows(src, src + srcStride);
            storeFour(lessOffset(_mm256_packs_epi32(s, s)), 2);
        }
        else
            for (int y = 0; y < H; y += 4)
            {
                const __m256i s01 = twoRows(src, src + srcStride), s23 = twoRows(src + 2 * srcStride, src + 3 * srcStride);
                storeFour(lessOffset(_mm256_packs_epi32(s01, s23)), 4);
                src += 4 * srcStride;
                dst += 4 * dstStride;
            }
        if (extend)
        {
            if (H == 2)
            {
                src += 2 * srcStride;
                dst += 2 * dstStride;
            }
            const __m256i s01 = twoRows(src, src + srcStride);
            const __m256i s2 = t.sums(_mm256_broadcastsi128_si256(load16(src + 2 * srcStride - 1)));
            storeFour(lessOffset(_mm256_packs_epi32(s01, s2)), 3);
        }
    }
    else
    {
        // Width 2: each lane holds two rows' 8 bytes from column -1.
        const Taps t(coeffIdx, table32(zorv_interp4_hpp_shuf));
        auto bytesOf = [&](const pixel* row) { return load8Bytes(row - 1); };
        auto fourRows = [&](const pixel* row, int count) {
            const __m128i low = _mm_unpacklo_epi64(bytesOf(row), bytesOf(row + srcStride));
            const __m128i high =
                count > 3 ? _mm_unpacklo_epi64(bytesOf(row + 2 * srcStride), bytesOf(row + 3 * srcStride))
                          : bytesOf(row + 2 * srcStride);
            return t.sums(_mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1));
        };
        // Dwords k = 0 .. count - 1 of the four rows' vector, one row each.
        auto storeFour = [&](__m256i s, int count) {
            const __m128i v = lessOffset(_mm_packs_epi32(_mm256_castsi256_si128(s), _mm256_extracti128_si256(s, 1)));
            storeRow2(dst, _mm_cvtsi128_si32(v));
            storeRow2(dst + dstStride, _mm_extract_epi32(v, 1));
            storeRow2(dst + 2 * dstStride, _mm_extract_epi32(v, 2));
            if (count > 3)
                storeRow2(dst + 3 * dstStride, _mm_extract_epi32(v, 3));
        };
        if (H == 4)
        {
            storeFour(fourRows(src, 4), 4);
            src += 4 * srcStride;
            dst += 4 * dstStride;
        }
        else
            for (int y = 0; y < H; y += 8, src += 8 * srcStride, dst += 8 * dstStride)
            {
                // Lanes (r, r + 1, r + 4, r + 5 | r + 2, r + 3, r + 6, r + 7).
                const __m256i v =
                    lessOffset(_mm256_packs_epi32(fourRows(src, 4), fourRows(src + 4 * srcStride, 4)));
                const __m128i low = _mm256_castsi256_si128(v), high = _mm256_extracti128_si256(v, 1);
                storeRow2(dst, _mm_cvtsi128_si32(low));
                storeRow2(dst + dstStride, _mm_extract_epi32(low, 1));
                storeRow2(dst + 2 * dstStride, _mm_cvtsi128_si32(high));
                storeRow2(dst + 3 * dstStride, _mm_extract_epi32(high, 1));
                storeRow2(dst + 4 * dstStride, _mm_extract_epi32(low, 2));
                storeRow2(dst + 5 * dstStride, _mm_extract_epi32(low, 3));
                storeRow2(dst + 6 * dstStride, _mm_extract_epi32(high, 2));
                storeRow2(dst + 7 * dstStride, _mm_extract_epi32(high, 3));
            }
        if (extend)
            storeFour(fourRows(src, 3), 3);
    }
}

} // namespace

#define ZORV_DEFINE_HORIZ_PS_AVX2(W, H)                                                                        \
    void zorv_interp_4tap_horiz_ps_##W##x##H##_avx2(const pixel* src, int srcStride, int16_t* dst, int dstStride, \
                                                    int coeffIdx, int isRowExt)                                \
    {                                                                                                          \
        horizPs<W, H>(src, srcStride, dst, dstStride, coeffIdx, isRowExt);                                     \
    }
ZORV_FOR_EACH_CHROMA_HPS_AVX2_SIZE(ZORV_DEFINE_HORIZ_PS_AVX2)
#undef ZORV_DEFINE_HORIZ_PS_AVX2

#define ZORV_DEFINE_HORIZ_PP_AVX2(W, H)                                                                      \
    void zorv_interp_4tap_horiz_pp_##W##x##H##_avx2(const pixel* src, int srcStride, pixel* dst, int dstStride, \
                                                    int coeffIdx)                                            \
    {                                                                                                        \
        horizPp<W, H>(src, srcStride, dst, dstStride, coeffIdx);                                             \
    }
ZORV_FOR_EACH_CHROMA_HPP_AVX2_SIZE(ZORV_DEFINE_HORIZ_PP_AVX2)
#undef ZORV_DEFINE_HORIZ_PP_AVX2

} // namespace zorv
