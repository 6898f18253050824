// The boundary-strength kernel for the SIMD units, written once on 128-bit
// registers and built with each unit's flags. The sixteen segments of a
// direction are byte lanes in raster order of the inner 4x4 blocks: the
// inner values come from cache rows 1..4 (entries 12 + 8r .. 15 + 8r), the
// left neighbours one entry before, the top ones one row before. Motion
// differences are formed in 16-bit lanes (with wrap-around, as the callers'
// vectors differ by less than 2^15) and compared with 3 and mvy_limit - 1;
// the vertical-edge result is transposed to [edge][segment] before it is
// stored. Reads nothing outside the arrays' 40 entries (entries 4 to 39);
// writes the first 16 bytes of bs[0] and of bs[1] only. Internal to each
// unit.
#ifndef YATZ_COMMON_X86_DEBLOCK_STRENGTH_H
#define YATZ_COMMON_X86_DEBLOCK_STRENGTH_H

#include "yatz/common/x86/deblock.h"

#include <cstring>
#include <emmintrin.h>

namespace {

// Bytes first + 8r .. first + 8r + 3 of rows r = 0..3 in one vector.
inline __m128i gather_bytes(const uint8_t* a, int first)
{
    int rows[4];
    for (int r = 0; r < 4; r++)
        memcpy(&rows[r], a + first + 8 * r, 4);
    return _mm_setr_epi32(rows[0], rows[1], rows[2], rows[3]);
}

// Non-zero bytes where a block's x or y difference reaches its threshold,
// in raster order of the inner blocks.
inline __m128i mv_exceeds(const int16_t (*mv)[2], int neighbour, __m128i limit)
{
    __m128i rows[4];
    for (int r = 0; r < 4; r++) {
        const __m128i q = _mm_loadu_si128((const __m128i*)mv[12 + 8 * r]);
        const __m128i p = _mm_loadu_si128((const __m128i*)mv[12 + 8 * r - neighbour]);
        const __m128i d = _mm_sub_epi16(q, p);
        const __m128i a = _mm_max_epi16(d, _mm_sub_epi16(_mm_setzero_si128(), d));
        __m128i m = _mm_cmpgt_epi16(a, limit);       // x or y of each block
        m = _mm_or_si128(m, _mm_srli_epi32(m, 16)); // either, in the low word
        rows[r] = _mm_srai_epi32(_mm_slli_epi32(m, 16), 16);
    }
    return _mm_packs_epi16(_mm_packs_epi32(rows[0], rows[1]), _mm_packs_epi32(rows[2], rows[3]));
}

inline void strength_body(uint8_t* nnz, int8_t (*ref)[40], int16_t (*mv)[40][2], uint8_t (*bs)[8][4], int mvy_limit,
                          int bframe)
{
    // Per 16-bit word of a block's (x, y): the largest difference that
    // keeps strength 0.
    const __m128i limit = _mm_setr_epi16(3, (short)(mvy_limit - 1), 3, (short)(mvy_limit - 1), 3,
                                         (short)(mvy_limit - 1), 3, (short)(mvy_limit - 1));
    const __m128i zero = _mm_setzero_si128();
    for (int dir = 0; dir < 2; dir++) {
        const int neighbour = dir ? 8 : 1;
        const __m128i nq = gather_bytes(nnz, 12), np = gather_bytes(nnz, 12 - neighbour);
        const __m128i coded = _mm_andnot_si128(_mm_cmpeq_epi8(_mm_or_si128(nq, np), zero), _mm_set1_epi8(2));
        __m128i moved = zero;
        for (int l = 0; l < 1 + (bframe != 0); l++) {
            const uint8_t* r = (const uint8_t*)ref[l];
            const __m128i differs = _mm_cmpeq_epi8(gather_bytes(r, 12), gather_bytes(r, 12 - neighbour));
            moved = _mm_or_si128(moved, _mm_andnot_si128(differs, _mm_set1_epi8(-1)));
            moved = _mm_or_si128(moved, mv_exceeds(mv[l], neighbour, limit));
        }
        const __m128i s = _mm_max_epu8(coded, _mm_and_si128(moved, _mm_set1_epi8(1)));
        alignas(16) uint8_t raster[16];
        _mm_store_si128((__m128i*)raster, s);
        if (dir == 1) {
            memcpy(bs[1], raster, 16); // edge = block row, segment = column
        } else {
            uint8_t t[16];
            for (int r = 0; r < 4; r++)
                for (int c = 0; c < 4; c++)
                    t[4 * c + r] = raster[4 * r + c]; // edge = block column, segment = row
            memcpy(bs[0], t, 16);
        }
    }
}

} // namespace

#define YATZ_X86_DEFINE_STRENGTH(sfx)                                                                               \
    void yatz_deblock_strength_##sfx(uint8_t* nnz, int8_t (*ref)[40], int16_t (*mv)[40][2], uint8_t (*bs)[8][4], \
                                     int mvy_limit, int bframe)                                                   \
    {                                                                                                               \
        strength_body(nnz, ref, mv, bs, mvy_limit, bframe);                                                        \
    }

#endif
