// The 8-bit nine-mode 8x8 intra SAD members, for the SSSE3, SSE4.1, AVX
// and AVX2 units. The filtered edge E runs as one line from the bottom
// left neighbour (E[7]) up through the corner (E[15]) to the top right
// (E[31]), so every directional sample is E, its two-tap average a or its
// three-tap filter f at one index of that line. The left-hand modes take
// their samples from E[7..22] and its filters, the top modes from
// E[16..31]; each prediction's rows are pshufb picks from those three
// vectors, OR-ed. Two rows go in each 128-bit vector (four in a 256-bit
// one), measured against the source by psadbw; the costs of modes 0-7 are
// added to their bit costs as eight words, the cheapest (lowest mode on
// ties) is taken, mode 8 only if strictly cheaper, and its prediction
// written to the block. Reads E[6..32] only. Internal to each unit.
#ifndef YATZ_COMMON_X86_PIXEL_INTRA_X9_8X8_H
#define YATZ_COMMON_X86_PIXEL_INTRA_X9_8X8_H

#include <tmmintrin.h>
#if defined(__SSE4_1__)
#include <smmintrin.h>
#endif
#if defined(__AVX2__)
#include <immintrin.h>
#endif

#include <cstdint>

#include "yatz/common/dct.h"
#include "yatz/common/x86/pixel.h"

#if YATZ_BIT_DEPTH == 8

namespace {

// Where a directional sample comes from: the edge itself, its two-tap
// average a[i] = (E[i] + E[i+1] + 1) >> 1 or its three-tap filter
// f[i] = (E[i-1] + 2 E[i] + E[i+1] + 2) >> 2, at line index i.
enum X9Source { kEdge, kTwoTap, kThreeTap };

struct X9Sample
{
    int source, index;
};

// Modes 0 V ... 8 HU of the 8x8 predictors; DC (2) is not a pick.
constexpr X9Sample x9_sample8x8(int mode, int x, int y)
{
    switch (mode) {
    case 0: return {kEdge, 16 + x};
    case 1: return {kEdge, 14 - y};
    case 3: return {kThreeTap, 17 + x + y}; // f[31] holds E[30] + 3 E[31] as E[32] = E[31]
    case 4: return {kThreeTap, 15 + x - y};
    case 5: {
        const int z = 2 * x - y;
        if (z >= 0)
            return {z & 1 ? kThreeTap : kTwoTap, 15 + x - (y >> 1)};
        return {kThreeTap, z == -1 ? 15 : 16 + 2 * x - y};
    }
    case 6: {
        const int z = 2 * y - x;
        if (z >= 0)
            return {z & 1 ? kThreeTap : kTwoTap, (z & 1 ? 15 : 14) - y + (x >> 1)};
        return {kThreeTap, z == -1 ? 15 : 14 + x - 2 * y};
    }
    case 7: return {y & 1 ? kThreeTap : kTwoTap, (y & 1 ? 17 : 16) + x + (y >> 1)};
    case 8: {
        const int z = x + 2 * y, k = y + (x >> 1);
        if (z > 13)
            return {kEdge, 7}; // the last left neighbour repeated
        return {z & 1 ? kThreeTap : kTwoTap, 13 - k}; // z = 13: f[7] = (E[8] + 3 E[7] + 2) >> 2 as E[6] = E[7]
    }
    }
    return {kEdge, -1};
}

// The first line index of the vectors a mode picks from: the left group
// E[7..22] or the top group E[16..31].
constexpr int x9_base8x8(int mode)
{
    return mode == 0 || mode == 3 || mode == 7 ? 16 : 7;
}

// Per mode and source the pshufb indices of the 64 samples in raster
// order (-1: not from that source); 16 bytes hold two rows.
struct X9Picks8x8
{
    int8_t idx[9][3][64];
    constexpr X9Picks8x8() : idx()
    {
        for (int m = 0; m < 9; m++)
            for (int s = 0; s < 3; s++)
                for (int p = 0; p < 64; p++) {
                    const X9Sample t = x9_sample8x8(m, p & 7, p >> 3);
                    idx[m][s][p] = (int8_t)(m != 2 && t.source == s ? t.index - x9_base8x8(m) : -1);
                }
    }
};
alignas(32) constexpr X9Picks8x8 kX9Picks8x8;

// (a + 2b + c + 2) >> 2 exactly from byte averages.
inline __m128i three_tap(__m128i a, __m128i b, __m128i c)
{
    return _mm_avg_epu8(b, _mm_sub_epi8(_mm_avg_epu8(a, c), _mm_and_si128(_mm_xor_si128(a, c), _mm_set1_epi8(1))));
}

// The three vectors (E, a, f) of one group starting at line index `base`.
inline void x9_group(const pixel* edge, int base, __m128i v[3])
{
    const __m128i l = _mm_loadu_si128((const __m128i*)(edge + base - 1));
    const __m128i c = _mm_loadu_si128((const __m128i*)(edge + base));
    const __m128i r = _mm_loadu_si128((const __m128i*)(edge + base + 1));
    v[kEdge] = c;
    v[kTwoTap] = _mm_avg_epu8(c, r);
    v[kThreeTap] = three_tap(l, c, r);
}

// DC: (E[7..14] + E[16..23] + 8) >> 4, from the low halves of both groups.
inline int x9_dc8x8(__m128i left, __m128i top)
{
    const __m128i low = _mm_set_epi32(0, 0, -1, -1), zero = _mm_setzero_si128();
    const __m128i s = _mm_add_epi64(_mm_sad_epu8(_mm_and_si128(left, low), zero), _mm_sad_epu8(_mm_and_si128(top, low), zero));
    return (_mm_cvtsi128_si32(s) + 8) >> 4;
}

// Costs of modes 0-7 as words plus mode 8 to the cost array; the cheapest
// as (mode << 16) | cost, mode 8 only when strictly cheaper.
inline int x9_pick8x8(const int sad[9], const uint16_t* bitcosts, uint16_t* costs)
{
    const __m128i s = _mm_setr_epi16((short)sad[0], (short)sad[1], (short)sad[2], (short)sad[3], (short)sad[4],
                                     (short)sad[5], (short)sad[6], (short)sad[7]);
    const __m128i c = _mm_add_epi16(s, _mm_loadu_si128((const __m128i*)bitcosts));
    _mm_storeu_si128((__m128i*)costs, c);
    costs[8] = (uint16_t)(sad[8] + bitcosts[8]);
    int best, mode;
#if defined(__SSE4_1__)
    const int pos = _mm_cvtsi128_si32(_mm_minpos_epu16(c));
    best = pos & 0xffff;
    mode = pos >> 16;
#else
    best = costs[0];
    mode = 0;
    for (int m = 1; m < 8; m++)
        if (costs[m] < best) {
            best = costs[m];
            mode = m;
        }
#endif
    if ((int16_t)costs[8] < (int16_t)best) {
        best = costs[8];
        mode = 8;
    }
    return mode << 16 | best;
}

#if defined(__AVX2__)

// Four rows per register: rows 4j, 4j+1 in the low lane, 4j+2, 4j+3 in the
// high one, which is the raster order of the pick tables.
inline __m256i rows4(const pixel* p, int stride)
{
    const __m128i lo = _mm_unpacklo_epi64(_mm_loadl_epi64((const __m128i*)p), _mm_loadl_epi64((const __m128i*)(p + stride)));
    const __m128i hi = _mm_unpacklo_epi64(_mm_loadl_epi64((const __m128i*)(p + 2 * stride)),
                                          _mm_loadl_epi64((const __m128i*)(p + 3 * stride)));
    return _mm256_set_m128i(hi, lo);
}

inline int x9_choose8x8(pixel* fenc, pixel* fdec, pixel* edge, uint16_t* bitcosts, uint16_t* costs)
{
    __m128i groups[2][3];
    x9_group(edge, 7, groups[0]);
    x9_group(edge, 16, groups[1]);
    __m256i wide[2][3];
    for (int g = 0; g < 2; g++)
        for (int s = 0; s < 3; s++)
            wide[g][s] = _mm256_broadcastsi128_si256(groups[g][s]);
    const __m256i src[2] = {rows4(fenc, YATZ_FENC_STRIDE), rows4(fenc + 4 * YATZ_FENC_STRIDE, YATZ_FENC_STRIDE)};
    const __m256i dc = _mm256_set1_epi8((char)x9_dc8x8(groups[0][kEdge], groups[1][kEdge]));
    __m256i pred[9][2];
    int sad[9];
    for (int m = 0; m < 9; m++) {
        const __m256i* v = wide[x9_base8x8(m) == 16];
        __m256i acc = _mm256_setzero_si256();
        for (int j = 0; j < 2; j++) {
            __m256i p = dc;
            if (m != 2) {
                p = _mm256_setzero_si256();
                for (int s = 0; s < 3; s++)
                    p = _mm256_or_si256(p, _mm256_shuffle_epi8(v[s], _mm256_load_si256((const __m256i*)&kX9Picks8x8.idx[m][s][32 * j])));
            }
            pred[m][j] = p;
            acc = _mm256_add_epi64(acc, _mm256_sad_epu8(src[j], p));
        }
        const __m128i h = _mm_add_epi64(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1));
        sad[m] = _mm_cvtsi128_si32(_mm_add_epi64(h, _mm_srli_si128(h, 8)));
    }
    const int r = x9_pick8x8(sad, bitcosts, costs);
    for (int j = 0; j < 2; j++) {
        const __m128i lo = _mm256_castsi256_si128(pred[r >> 16][j]), hi = _mm256_extracti128_si256(pred[r >> 16][j], 1);
        pixel* d = fdec + 4 * j * YATZ_FDEC_STRIDE;
        _mm_storel_epi64((__m128i*)d, lo);
        _mm_storel_epi64((__m128i*)(d + YATZ_FDEC_STRIDE), _mm_srli_si128(lo, 8));
        _mm_storel_epi64((__m128i*)(d + 2 * YATZ_FDEC_STRIDE), hi);
        _mm_storel_epi64((__m128i*)(d + 3 * YATZ_FDEC_STRIDE), _mm_srli_si128(hi, 8));
    }
    return r;
}

#else

inline int x9_choose8x8(pixel* fenc, pixel* fdec, pixel* edge, uint16_t* bitcosts, uint16_t* costs)
{
    __m128i groups[2][3];
    x9_group(edge, 7, groups[0]);
    x9_group(edge, 16, groups[1]);
    __m128i src[4];
    for (int j = 0; j < 4; j++)
        src[j] = _mm_unpacklo_epi64(_mm_loadl_epi64((const __m128i*)(fenc + 2 * j * YATZ_FENC_STRIDE)),
                                    _mm_loadl_epi64((const __m128i*)(fenc + (2 * j + 1) * YATZ_FENC_STRIDE)));
    const __m128i dc = _mm_set1_epi8((char)x9_dc8x8(groups[0][kEdge], groups[1][kEdge]));
    __m128i pred[9][4];
    int sad[9];
    for (int m = 0; m < 9; m++) {
        const __m128i* v = groups[x9_base8x8(m) == 16];
        __m128i acc = _mm_setzero_si128();
        for (int j = 0; j < 4; j++) {
            __m128i p = dc;
            if (m != 2) {
                p = _mm_setzero_si128();
                for (int s = 0; s < 3; s++)
                    p = _mm_or_si128(p, _mm_shuffle_epi8(v[s], _mm_load_si128((const __m128i*)&kX9Picks8x8.idx[m][s][16 * j])));
            }
            pred[m][j] = p;
            acc = _mm_add_epi64(acc, _mm_sad_epu8(src[j], p));
        }
        sad[m] = _mm_cvtsi128_si32(_mm_add_epi64(acc, _mm_srli_si128(acc, 8)));
    }
    const int r = x9_pick8x8(sad, bitcosts, costs);
    for (int j = 0; j < 4; j++) {
        pixel* d = fdec + 2 * j * YATZ_FDEC_STRIDE;
        _mm_storel_epi64((__m128i*)d, pred[r >> 16][j]);
        _mm_storel_epi64((__m128i*)(d + YATZ_FDEC_STRIDE), _mm_srli_si128(pred[r >> 16][j], 8));
    }
    return r;
}

#endif

} // namespace

#define YATZ_X86_DEFINE_INTRA_X9_8x8(sfx)                                                                     \
    extern "C" int yatz_intra_sad_x9_8x8_##sfx(pixel* fenc, pixel* fdec, pixel edge[YATZ_PRED_EDGE_SIZE],    \
                                               uint16_t* bitcosts, uint16_t* costs)                          \
    {                                                                                                         \
        return x9_choose8x8(fenc, fdec, edge, bitcosts, costs);                                                \
    }

#endif

#endif
