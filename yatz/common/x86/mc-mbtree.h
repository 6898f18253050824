// The macroblock-tree propagate-list members and the 8.8 fixed-point
// conversions for the SSSE3, AVX and AVX2 units (internal to each unit).
//
// A propagate-list member is a row kernel and a wrapper. The row kernel
// writes, per group of 8 elements, 48 int16 records into the context's
// second scratch buffer: the 8 target positions (bx, by), then the portions
// of (bx, by) and (bx + 1, by) per element, then those of (bx, by + 1) and
// (bx + 1, by + 1). Portions are pmulhrsw(w x 32, amount) =
// (amount x w + 512) >> 10; the whole-block weight 32 x 32 x 32 = 32768
// does not fit a signed lane: the SSSE3 and AVX kernels take 32767 for it
// (an amount above 16384 gives amount - 1), the AVX2 kernel keeps the
// wrapped lane and restores its sign with psignw (exact). The wrapper then
// adds the records of the elements that use the list to the grid,
// saturating at 32767. The kernels read the amounts with aligned loads and
// whole groups of 8 (the arrays are sized for it).
#ifndef YATZ_COMMON_X86_MC_MBTREE_H
#define YATZ_COMMON_X86_MC_MBTREE_H

#include <tmmintrin.h>
#if defined(__AVX2__)
#include <immintrin.h>
#endif

#include <cstdint>
#include <cstring>

#include "yatz/common/common.h"
#include "yatz/common/x86/mc.h"

namespace {

// One group of 8 records from 8 elements starting at column i.
template<bool EXACT>
inline void propagate_list_group(const int16_t (*mvs)[2], const int16_t* amounts, const uint16_t* lowres_costs,
                                 int16_t* out, __m128i biWeight, int i, int mb_y)
{
    const __m128i mv0 = _mm_loadu_si128((const __m128i*)mvs[i]);     // x, y of elements 0-3
    const __m128i mv1 = _mm_loadu_si128((const __m128i*)mvs[i + 4]); // elements 4-7
    const __m128i lists = _mm_srli_epi16(_mm_loadu_si128((const __m128i*)(lowres_costs + i)), 14);
    __m128i amount = _mm_load_si128((const __m128i*)(amounts + i));
    const __m128i bi = _mm_cmpeq_epi16(lists, _mm_set1_epi16(3));
    amount = _mm_or_si128(_mm_and_si128(bi, _mm_mulhrs_epi16(amount, biWeight)), _mm_andnot_si128(bi, amount));

    // Positions: (mv >> 5) + (column, row).
    const __m128i base = _mm_add_epi16(_mm_setr_epi16(0, 0, 1, 0, 2, 0, 3, 0),
                                       _mm_setr_epi16((int16_t)i, (int16_t)mb_y, (int16_t)i, (int16_t)mb_y,
                                                      (int16_t)i, (int16_t)mb_y, (int16_t)i, (int16_t)mb_y));
    const __m128i four = _mm_setr_epi16(4, 0, 4, 0, 4, 0, 4, 0);
    _mm_store_si128((__m128i*)out, _mm_add_epi16(_mm_srai_epi16(mv0, 5), base));
    _mm_store_si128((__m128i*)(out + 8), _mm_add_epi16(_mm_srai_epi16(mv1, 5), _mm_add_epi16(base, four)));

    // Fractions as (fx, fy) pairs; (32 - f) beside them.
    const __m128i f31 = _mm_set1_epi16(31), f32 = _mm_set1_epi16(32);
    const __m128i fr0 = _mm_and_si128(mv0, f31), fr1 = _mm_and_si128(mv1, f31);
    // xs: fx per element (both lanes of a pair), ys likewise, for elements 0-7.
    const __m128i pickX = _mm_setr_epi8(0, 1, 0, 1, 4, 5, 4, 5, 8, 9, 8, 9, 12, 13, 12, 13);
    const __m128i pickY = _mm_setr_epi8(2, 3, 2, 3, 6, 7, 6, 7, 10, 11, 10, 11, 14, 15, 14, 15);
    const __m128i x0 = _mm_shuffle_epi8(fr0, pickX), x1 = _mm_shuffle_epi8(fr1, pickX);
    const __m128i y0 = _mm_shuffle_epi8(fr0, pickY), y1 = _mm_shuffle_epi8(fr1, pickY);
    // Horizontal weights of a pair: (32 - fx, fx); vertical: 32 - fy (upper) or fy (lower), x 32.
    const __m128i alt = _mm_setr_epi16(-1, 0, -1, 0, -1, 0, -1, 0);
    auto horizontal = [&](__m128i fx) {
        return _mm_or_si128(_mm_and_si128(alt, _mm_sub_epi16(f32, fx)), _mm_andnot_si128(alt, fx));
    };
    const __m128i h0 = horizontal(x0), h1 = horizontal(x1);
    const __m128i up0 = _mm_slli_epi16(_mm_sub_epi16(f32, y0), 5), up1 = _mm_slli_epi16(_mm_sub_epi16(f32, y1), 5);
    const __m128i lo0 = _mm_slli_epi16(y0, 5), lo1 = _mm_slli_epi16(y1, 5);
    // The amount of each element in both lanes of its pair.
    const __m128i a0 = _mm_unpacklo_epi16(amount, amount), a1 = _mm_unpackhi_epi16(amount, amount);
    auto portion = [&](__m128i wh, __m128i wv, __m128i a) {
        __m128i w = _mm_mullo_epi16(wh, wv); // 32768 wraps to -32768
        if (EXACT)
            return _mm_sign_epi16(_mm_mulhrs_epi16(w, a), w);
        w = _mm_add_epi16(w, _mm_cmpeq_epi16(w, _mm_set1_epi16(-32768)));
        return _mm_mulhrs_epi16(w, a);
    };
    // Upper pair of elements 0-3 and 4-7, then the lower pair.
    const __m128i u0 = portion(h0, up0, a0), u1 = portion(h1, up1, a1);
    const __m128i l0 = portion(h0, lo0, a0), l1 = portion(h1, lo1, a1);
    _mm_store_si128((__m128i*)(out + 16), u0);
    _mm_store_si128((__m128i*)(out + 24), u1);
    _mm_store_si128((__m128i*)(out + 32), l0);
    _mm_store_si128((__m128i*)(out + 40), l1);
}

template<bool EXACT>
inline void propagate_list_internal(int16_t (*mvs)[2], int16_t* amounts, uint16_t* lowres_costs, int16_t* output,
                                    int bipred_weight, int mb_y, int len)
{
    const __m128i biWeight = _mm_set1_epi16((int16_t)(bipred_weight * 512));
    for (int i = 0; i < len; i += 8, output += 48)
        propagate_list_group<EXACT>(mvs, amounts, lowres_costs, output, biWeight, i, mb_y);
}

inline void add_cost_saturated(uint16_t* cost, int amount)
{
    const int v = *cost + amount;
    *cost = (uint16_t)(v < 32767 ? v : 32767);
}

// Two horizontally neighbouring costs plus two portions, each saturating at
// 32767 (both are non-negative and at most 32767).
inline void add_pair(uint16_t* cost, const int16_t* portions)
{
    int32_t c, p;
    memcpy(&c, cost, 4);
    memcpy(&p, portions, 4);
    c = _mm_cvtsi128_si32(_mm_adds_epi16(_mm_cvtsi32_si128(c), _mm_cvtsi32_si128(p)));
    memcpy(cost, &c, 4);
}

// Applies the row kernel's records to the grid.
inline void propagate_list_apply(yatz_encoder* h, uint16_t* ref_costs, int16_t (*mvs)[2], uint16_t* lowres_costs,
                                 const int16_t* records, int mb_y, int len, int list)
{
    const unsigned stride = (unsigned)h->mb.i_mb_stride;
    const unsigned width = (unsigned)h->mb.i_mb_width, height = (unsigned)h->mb.i_mb_height;
    for (int g = 0; g < len; g += 8, records += 48)
        for (int k = 0; k < 8 && g + k < len; k++) {
            const int i = g + k;
            if (!((lowres_costs[i] >> 14) & (1 << list)))
                continue;
            const int16_t* upper = records + 16 + 2 * k;
            const int16_t* lower = records + 32 + 2 * k;
            if (!mvs[i][0] && !mvs[i][1]) {
                add_cost_saturated(&ref_costs[mb_y * stride + i], upper[0]);
                continue;
            }
            const unsigned bx = (unsigned)records[2 * k], by = (unsigned)records[2 * k + 1];
            const unsigned at = bx + by * stride;
            if (bx < width - 1 && by < height - 1) {
                add_pair(&ref_costs[at], upper);
                add_pair(&ref_costs[at + stride], lower);
                continue;
            }
            if (by < height) {
                if (bx < width)
                    add_cost_saturated(&ref_costs[at], upper[0]);
                if (bx + 1 < width)
                    add_cost_saturated(&ref_costs[at + 1], upper[1]);
            }
            if (by + 1 < height) {
                if (bx < width)
                    add_cost_saturated(&ref_costs[at + stride], lower[0]);
                if (bx + 1 < width)
                    add_cost_saturated(&ref_costs[at + stride + 1], lower[1]);
            }
        }
}

// The 8.8 conversions, 8 per step: pack truncates x 256, narrows with
// signed saturation and swaps the bytes (aligned 16-byte stores); unpack
// swaps them into the top of 32-bit lanes and shifts them down with their
// sign. The count mod 8 last elements one at a time as the portable
// kernels do (without saturation).
inline uint16_t fix8_pack_one(float v)
{
    const uint16_t q = (uint16_t)(int32_t)(v * 256.0f);
    return (uint16_t)(q << 8 | q >> 8);
}

inline float fix8_unpack_one(uint16_t v)
{
    return (int16_t)(uint16_t)(v << 8 | v >> 8) * (1.0f / 256.0f);
}

inline __m128i byte_swap_words()
{
    return _mm_setr_epi8(1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14);
}

inline void fix8_pack8(uint16_t* dst, float* src, int count)
{
    const __m128 scale = _mm_set1_ps(256.0f);
    const int whole = count & ~7;
    for (int i = 0; i < whole; i += 8) {
        const __m128i a = _mm_cvttps_epi32(_mm_mul_ps(_mm_loadu_ps(src + i), scale));
        const __m128i b = _mm_cvttps_epi32(_mm_mul_ps(_mm_loadu_ps(src + i + 4), scale));
        _mm_store_si128((__m128i*)(dst + i), _mm_shuffle_epi8(_mm_packs_epi32(a, b), byte_swap_words()));
    }
    for (int i = whole; i < count; i++)
        dst[i] = fix8_pack_one(src[i]);
}

inline void fix8_unpack8(float* dst, uint16_t* src, int count)
{
    const __m128 scale = _mm_set1_ps(1.0f / 256.0f);
    const __m128i lowHalf = _mm_setr_epi8(-1, -1, 1, 0, -1, -1, 3, 2, -1, -1, 5, 4, -1, -1, 7, 6);
    const __m128i highHalf = _mm_setr_epi8(-1, -1, 9, 8, -1, -1, 11, 10, -1, -1, 13, 12, -1, -1, 15, 14);
    const int whole = count & ~7;
    for (int i = 0; i < whole; i += 8) {
        const __m128i v = _mm_loadu_si128((const __m128i*)(src + i));
        const __m128i a = _mm_srai_epi32(_mm_shuffle_epi8(v, lowHalf), 16);
        const __m128i b = _mm_srai_epi32(_mm_shuffle_epi8(v, highHalf), 16);
        _mm_storeu_ps(dst + i, _mm_mul_ps(_mm_cvtepi32_ps(a), scale));
        _mm_storeu_ps(dst + i + 4, _mm_mul_ps(_mm_cvtepi32_ps(b), scale));
    }
    for (int i = whole; i < count; i++)
        dst[i] = fix8_unpack_one(src[i]);
}

#if defined(__AVX2__)
// The same, 16 per step (aligned 32-byte stores).
inline void fix8_pack16(uint16_t* dst, float* src, int count)
{
    const __m256 scale = _mm256_set1_ps(256.0f);
    const __m256i swap = _mm256_broadcastsi128_si256(byte_swap_words());
    const int whole = count & ~15;
    for (int i = 0; i < whole; i += 16) {
        const __m256i a = _mm256_cvttps_epi32(_mm256_mul_ps(_mm256_loadu_ps(src + i), scale));
        const __m256i b = _mm256_cvttps_epi32(_mm256_mul_ps(_mm256_loadu_ps(src + i + 8), scale));
        // packs interleaves the 128-bit halves: put them back in order.
        const __m256i packed = _mm256_permute4x64_epi64(_mm256_packs_epi32(a, b), _MM_SHUFFLE(3, 1, 2, 0));
        _mm256_store_si256((__m256i*)(dst + i), _mm256_shuffle_epi8(packed, swap));
    }
    for (int i = whole; i < count; i++)
        dst[i] = fix8_pack_one(src[i]);
    _mm256_zeroupper();
}

inline void fix8_unpack16(float* dst, uint16_t* src, int count)
{
    const __m256 scale = _mm256_set1_ps(1.0f / 256.0f);
    const __m256i toTop = _mm256_setr_epi8(-1, -1, 1, 0, -1, -1, 5, 4, -1, -1, 9, 8, -1, -1, 13, 12, -1, -1, 1, 0,
                                           -1, -1, 5, 4, -1, -1, 9, 8, -1, -1, 13, 12);
    const int whole = count & ~15;
    for (int i = 0; i < whole; i += 16)
        for (int half = 0; half < 16; half += 8) {
            const __m256i v = _mm256_cvtepu16_epi32(_mm_loadu_si128((const __m128i*)(src + i + half)));
            const __m256i s = _mm256_srai_epi32(_mm256_shuffle_epi8(v, toTop), 16);
            _mm256_storeu_ps(dst + i + half, _mm256_mul_ps(_mm256_cvtepi32_ps(s), scale));
        }
    for (int i = whole; i < count; i++)
        dst[i] = fix8_unpack_one(src[i]);
    _mm256_zeroupper();
}
#endif

} // namespace

// The list member of a set: its row kernel, and the wrapper that runs it
// into the context's second scratch buffer and applies the records.
#define YATZ_X86_DEFINE_MBTREE_LIST(sfx, exact)                                                                   \
    extern "C" void yatz_mbtree_propagate_list_internal_##sfx(int16_t (*mvs)[2], int16_t* amounts,              \
                                                              uint16_t* lowres_costs, int16_t* output,          \
                                                              int bipred_weight, int mb_y, int len)             \
    {                                                                                                             \
        propagate_list_internal<exact>(mvs, amounts, lowres_costs, output, bipred_weight, mb_y, len);             \
    }                                                                                                             \
    extern "C" void yatz_mbtree_propagate_list_##sfx(yatz_encoder* h, uint16_t* ref_costs, int16_t (*mvs)[2],  \
                                                     int16_t* propagate_amount, uint16_t* lowres_costs,         \
                                                     int bipred_weight, int mb_y, int len, int list)            \
    {                                                                                                             \
        int16_t* records = (int16_t*)h->scratch_buffer2;                                                         \
        yatz_mbtree_propagate_list_internal_##sfx(mvs, propagate_amount, lowres_costs, records, bipred_weight,  \
                                                  mb_y, len);                                                   \
        propagate_list_apply(h, ref_costs, mvs, lowres_costs, records, mb_y, len, list);                          \
    }

#define YATZ_X86_DEFINE_MBTREE_FIX8(sfx, width)                                               \
    extern "C" void yatz_mbtree_fix8_pack_##sfx(uint16_t* dst, float* src, int count)     \
    {                                                                                       \
        fix8_pack##width(dst, src, count);                                                   \
    }                                                                                       \
    extern "C" void yatz_mbtree_fix8_unpack_##sfx(float* dst, uint16_t* src, int count)   \
    {                                                                                       \
        fix8_unpack##width(dst, src, count);                                                 \
    }

#endif
